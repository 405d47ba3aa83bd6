# Run at install time (data/CMakeLists.txt includes it from install(CODE)):
# writes one desktop entry or bus service file from its template, naming the
# programs by where they are installed, since --prefix may change the prefix
# after configuring.
#
# In: QUIBO_ENTRY_TEMPLATE, QUIBO_ENTRY_NAME (file name), QUIBO_ENTRY_KIND
# (applications, autostart or dbus-services), QUIBO_BINDIR_NAME,
# QUIBO_DATADIR_NAME. The template sees @QUIBO_INSTALLED_BINDIR@ and the
# player's path as @QUIBO_DESKTOP_EXEC@ and @QUIBO_PLAYER_EXEC@.
#
# Autostart entries go where the desktops read them: for a prefix in the
# home folder of the user who installs (~/.local), $XDG_CONFIG_HOME/autostart
# (default ~/.config/autostart); for /usr, /etc/xdg/autostart; for another
# prefix, etc/xdg/autostart below it.

set(prefix "${CMAKE_INSTALL_PREFIX}")
if(NOT IS_ABSOLUTE "${prefix}")
  get_filename_component(prefix "${prefix}" ABSOLUTE)
endif()
set(QUIBO_INSTALLED_BINDIR "${prefix}/${QUIBO_BINDIR_NAME}")
set(QUIBO_DESKTOP_EXEC "${QUIBO_INSTALLED_BINDIR}/QuiboKeyboardPlayer")
set(QUIBO_PLAYER_EXEC "${QUIBO_DESKTOP_EXEC}")

if(QUIBO_ENTRY_KIND STREQUAL "applications" OR QUIBO_ENTRY_KIND STREQUAL "dbus-services")
  string(REPLACE "-" "-1/" kind_folder "${QUIBO_ENTRY_KIND}")
  set(folder "${prefix}/${QUIBO_DATADIR_NAME}/${kind_folder}")
elseif(QUIBO_ENTRY_KIND STREQUAL "autostart")
  set(home "$ENV{HOME}")
  set(in_home -1)
  if("$ENV{DESTDIR}" STREQUAL "" AND IS_ABSOLUTE "${home}" AND NOT home STREQUAL "/")
    string(FIND "${prefix}/" "${home}/" in_home)
  endif()
  if(in_home EQUAL 0)
    set(config "$ENV{XDG_CONFIG_HOME}")
    if(NOT IS_ABSOLUTE "${config}")
      set(config "${home}/.config")
    endif()
    set(folder "${config}/autostart")
  elseif(prefix STREQUAL "/usr")
    set(folder "/etc/xdg/autostart")
  else()
    set(folder "${prefix}/etc/xdg/autostart")
  endif()
else()
  message(FATAL_ERROR "unknown kind of desktop entry: ${QUIBO_ENTRY_KIND}")
endif()

set(destination "$ENV{DESTDIR}${folder}/${QUIBO_ENTRY_NAME}")
configure_file("${QUIBO_ENTRY_TEMPLATE}" "${destination}" @ONLY)
message(STATUS "Installing: ${destination}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${destination}")
