# Fails when a source file of one of the program's folders includes a header of a folder above it.
# Run at every build (the `layer_check` target) so a wrong include stops the build instead of silently
# working because every folder sits under the same include root.
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)
# The layers, lowest first; a folder may include its own headers and those of the folders listed for it.
# device/ and online/ know nothing of each other; commands/ sits above deviceinfo/ (the device report
# reads the information and the battery health); diagnosis/ (the connection check) needs only device/;
# apps/ (the app manager) sits beside commands/.
# files/ (照片与文件) sits on commands/ (it logs the same no-device line); both below app/.
# backup/ (backup and restore) sits beside commands/ and knows nothing of online/, deviceinfo/ or commands/.
set(allowed_platform   platform)
set(allowed_resources  platform resources)
set(allowed_window     platform resources window)
set(allowed_device     platform resources window device)
set(allowed_online     platform resources window online)
set(allowed_deviceinfo platform resources window device online deviceinfo)
set(allowed_commands   platform resources window device online deviceinfo commands)
set(allowed_backup     platform resources window device backup)
set(allowed_diagnosis  platform resources window device diagnosis)
set(allowed_apps       platform resources window device deviceinfo apps)
set(allowed_files      platform resources window device online deviceinfo commands files)
set(allowed_app        platform resources window device online deviceinfo commands backup diagnosis apps files app)
set(layered_folders platform resources window device online deviceinfo commands backup diagnosis apps files app)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "CheckLayers.cmake needs -DSOURCE_DIR=<tree>")
endif()

set(faults "")
foreach(folder IN LISTS layered_folders)
    file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
                                                     "${SOURCE_DIR}/${folder}/*.c")
    foreach(source IN LISTS sources)
        file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" target "${line}")
            if(target IN_LIST layered_folders AND NOT target IN_LIST allowed_${folder})
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                string(APPEND faults "  ${shown}: ${line}  (${folder}/ is below ${target}/)\n")
            endif()
        endforeach()
    endforeach()
endforeach()

if(faults)
    message(FATAL_ERROR "Includes against the layer order (platform → resources, window → device, online → "
                        "deviceinfo, commands → files → app):\n${faults}")
endif()
