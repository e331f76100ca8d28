# System libraries, all from Debian 12 packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
# The config packages Boost installs (FindBoost would warn about a Boost
# newer than itself); their version is the full "1.81.0".
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG COMPONENTS url)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(PNG IMPORTED_TARGET libpng)
pkg_check_modules(WEBP IMPORTED_TARGET libwebp)
pkg_check_modules(JPEG IMPORTED_TARGET libjpeg)
pkg_check_modules(GIF IMPORTED_TARGET libgif)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The asynchronous API: one connection shared by every sound.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

# Desktop libraries: only platform/ may link these.
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
# webkit2gtk's flags ask for every symbol of the program to be exported
# (through gmodule-export, for GtkBuilder's signal autoconnection by name).
# The program looks nothing up in itself: the export would only grow its
# dynamic symbol table and the loader's work at start-up.
if(TARGET PkgConfig::WEBKIT)
  get_target_property(_webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
  if(_webkit_link_options)
    list(REMOVE_ITEM _webkit_link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${_webkit_link_options}")
  endif()
  get_target_property(_webkit_link_libraries PkgConfig::WEBKIT INTERFACE_LINK_LIBRARIES)
  if(_webkit_link_libraries)
    list(REMOVE_ITEM _webkit_link_libraries "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_LIBRARIES "${_webkit_link_libraries}")
  endif()
endif()
pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBNOTIFY IMPORTED_TARGET libnotify)
pkg_check_modules(GIO IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(XTST IMPORTED_TARGET xtst x11)
