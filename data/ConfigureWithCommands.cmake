# Run at build time (cmake -P): writes OUTPUT from TEMPLATE, a file that
# names the user's command codes, with the list that quibo-command-names
# prints (kUserCommands of protocol/QuiboCommands.h, in quibo-send's order).
#
# In: GENERATOR (quibo-command-names), TEMPLATE, OUTPUT, VERSION and, for a
# manual page, DESCRIPTIONS (man/command-codes.txt). The template sees
#   @QUIBO_COMMAND_NAMES@   the codes, separated by spaces;
#   @QUIBO_PLAYER_SIGNATURE@ the player's signature;
#   @QUIBO_VERSION@         the version of the system;
#   @QUIBO_COMMAND_ITEMS@   an mdoc list item (.It Cm CODE and its text) per
#                           code, the text from DESCRIPTIONS.

foreach(variable GENERATOR TEMPLATE OUTPUT VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ConfigureWithCommands.cmake needs -D${variable}=...")
  endif()
endforeach()

execute_process(COMMAND "${GENERATOR}" OUTPUT_VARIABLE names RESULT_VARIABLE status)
execute_process(COMMAND "${GENERATOR}" --signature OUTPUT_VARIABLE signature
  RESULT_VARIABLE signature_status)
if(NOT status EQUAL 0 OR NOT signature_status EQUAL 0 OR names STREQUAL "")
  message(FATAL_ERROR "${GENERATOR} failed (${status}, ${signature_status})")
endif()
string(STRIP "${names}" names)
string(REPLACE "\n" ";" names "${names}")
string(STRIP "${signature}" QUIBO_PLAYER_SIGNATURE)
list(JOIN names " " QUIBO_COMMAND_NAMES)
set(QUIBO_VERSION "${VERSION}")

set(QUIBO_COMMAND_ITEMS "")
if(DEFINED DESCRIPTIONS)
  # One line a code: the code, a tab, its text (mdoc source).
  file(STRINGS "${DESCRIPTIONS}" lines REGEX "^[^#]")
  foreach(name IN LISTS names)
    set(text "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^${name}\t(.*)$")
        set(text "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    if(text STREQUAL "")
      # Listed all the same: the page names every code quibo-send takes.
      message(WARNING "${DESCRIPTIONS} has no line for the command code ${name}")
      set(text "A command of the player.")
    endif()
    string(APPEND QUIBO_COMMAND_ITEMS ".It Cm ${name}\n${text}\n")
  endforeach()
  string(STRIP "${QUIBO_COMMAND_ITEMS}" QUIBO_COMMAND_ITEMS)
endif()

configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
