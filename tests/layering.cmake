cmake_minimum_required(VERSION 3.25)
# Checks that every folder includes only from the folders below it:
#   core <- link <- transfer <- script <- engine <- app, cli;  terminal stands on core alone;
#   units (the unit supervisor) on core and link, and cli and app (the station view) on units too.
# The simulated unit (sim) is a program of its own: it includes only from itself, and no layer
# includes from it.
# cmake -DSOURCE_DIR=... -P layering.cmake; fails with the offending lines.
set(allowed_core "core")
set(allowed_link "core;link")
set(allowed_transfer "core;link;transfer")
set(allowed_script "core;link;transfer;script")
set(allowed_engine "core;link;transfer;script;engine")
set(allowed_terminal "core;terminal")
set(allowed_units "core;link;units")
set(allowed_cli "core;link;transfer;script;engine;units;cli")
set(allowed_sim "sim")
set(known "core;link;transfer;script;engine;terminal;units;app;cli;sim")

set(failures "")
foreach(folder core link transfer script engine terminal units cli sim)
    file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(file ${files})
        file(STRINGS ${file} includes REGEX "^#include \"[a-z]+/")
        foreach(line ${includes})
            string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" target "${line}")
            if(target IN_LIST known AND NOT target IN_LIST allowed_${folder})
                list(APPEND failures "${file}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(failures)
    list(JOIN failures "\n" text)
    message(FATAL_ERROR "Includes that reach up a layer:\n${text}")
endif()
message(STATUS "layers hold")
