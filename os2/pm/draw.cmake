set(OS2_PM_DRAW_SOURCES draw.cpp look.cpp)
