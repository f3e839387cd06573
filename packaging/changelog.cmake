# Turns CHANGELOG.md into a Debian changelog: cmake -DINPUT=... -DOUTPUT=... -DPACKAGE=...
# -DMAINTAINER=... -P changelog.cmake. Each "## VERSION (YYYY-MM-DD)" or
# "## VERSION (YYYY-MM-DD HH:MM)" heading (UTC) becomes an entry, its "- " items (with their
# continuation lines) the entry's items. Two versions of one day need their times: each
# entry must be dated after the one before.
file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(text "")
set(entry "")
function(close_entry)
    if(NOT version)
        return()
    endif()
    execute_process(COMMAND date -u -R -d "${day} UTC" OUTPUT_VARIABLE stamp
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n${entry}\n"
                       " -- ${MAINTAINER}  ${stamp}\n\n")
    set(text "${text}" PARENT_SCOPE)
endfunction()
foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9-]+( [0-9:]+)?)\\)")
        close_entry()
        set(version "${CMAKE_MATCH_1}")
        set(day "${CMAKE_MATCH_2}")
        set(entry "")
    elseif(line MATCHES "^- (.*)")
        string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)" AND version)
        string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    endif()
endforeach()
close_entry()
file(WRITE "${OUTPUT}" "${text}")
