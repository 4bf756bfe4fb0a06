set(OS2_PM_CORE_SOURCES window.cpp)
