# The portable Presentation Manager core (no display system in here).
set(OS2_PM_CORE_SOURCES
    queue.cpp
    window.cpp
    gpi.cpp
    frame.cpp
    controls.cpp
    dialog.cpp
    menu.cpp
    dump.cpp
    winpos.cpp
    resources.cpp
    resources_default.cpp
)
