# Helpers shared by every folder: warnings, sanitizers and the rule that the core stays
# free of Qt, PulseAudio and D-Bus.

set(SLEEVORA_CORE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wdouble-promotion -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough)
set(SLEEVORA_QT_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wfloat-conversion
    -Wdouble-promotion -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough)

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # libstdc++ 12's stable_sort calls its own deprecated get_temporary_buffer, which clang
    # reports at our call sites.
    list(APPEND SLEEVORA_CORE_WARNINGS -Wno-deprecated-declarations)
    list(APPEND SLEEVORA_QT_WARNINGS -Wno-deprecated-declarations)
endif()

if(SLEEVORA_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -g -O1)
    add_link_options(-fsanitize=thread)
elseif(SLEEVORA_SANITIZE)
    add_compile_options(-fsanitize=${SLEEVORA_SANITIZE} -fno-omit-frame-pointer
        -fno-sanitize-recover=all -g)
    add_link_options(-fsanitize=${SLEEVORA_SANITIZE})
endif()
# Golden DSP values must not change with the compiler's choice of fused multiply-adds.
add_compile_options(-ffp-contract=off)

# The hardening a Debian package gets by default: a stack protector, fortified libc calls
# where the optimiser can see buffer sizes, position-independent executables and
# relocations made read-only before main. (Control-flow protection would be lost at link
# time here: Debian 12's own start files lack it.) The sanitizer and fuzz builds check
# memory themselves, more closely, and are not optimised or not meant to be: no
# fortification there.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong)
if(NOT SLEEVORA_SANITIZE AND NOT SLEEVORA_FUZZ)
    add_compile_options($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro,-z,now)
# The builder's folders stay out of the binaries (assertion texts, debug information).
# Tests keep their paths: they find their fixtures beside their own source (see
# sleevora_test).
set(SLEEVORA_PREFIX_MAPS -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${PROJECT_BINARY_DIR}" NORMALIZE _sleevora_build_inside)
if(NOT _sleevora_build_inside)
    list(APPEND SLEEVORA_PREFIX_MAPS -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endif()
add_compile_options(${SLEEVORA_PREFIX_MAPS})

set_property(GLOBAL PROPERTY SLEEVORA_CORE_TARGETS "")

function(_sleevora_warnings target list)
    target_compile_options(${target} PRIVATE ${${list}})
    if(SLEEVORA_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# sleevora_core_library(name SOURCES ...): a std-only library, sleevora::name.
function(sleevora_core_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    set(cpp ${ARG_SOURCES})
    list(FILTER cpp INCLUDE REGEX "\\.cpp$")
    if(cpp)
        add_library(sleevora_${name} STATIC ${ARG_SOURCES})
        target_include_directories(sleevora_${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(sleevora_${name} PUBLIC ${ARG_DEPENDS})
        _sleevora_warnings(sleevora_${name} SLEEVORA_CORE_WARNINGS)
    else()
        # Headers only so far.
        add_library(sleevora_${name} INTERFACE)
        target_include_directories(sleevora_${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(sleevora_${name} INTERFACE ${ARG_DEPENDS})
    endif()
    if(cpp)
        set_target_properties(sleevora_${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
    add_library(sleevora::${name} ALIAS sleevora_${name})
    set_property(GLOBAL APPEND PROPERTY SLEEVORA_CORE_TARGETS sleevora_${name})
endfunction()

# The sources of the folder being configured: every .h and .cpp directly in it.
macro(sleevora_folder_sources out)
    file(GLOB ${out} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
endmacro()

# sleevora_qt_library(name SOURCES ...): a library of the platform layer or the views.
function(sleevora_qt_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(sleevora_${name} STATIC ${ARG_SOURCES})
    add_library(sleevora::${name} ALIAS sleevora_${name})
    target_include_directories(sleevora_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(sleevora_${name} PUBLIC ${ARG_DEPENDS})
    _sleevora_warnings(sleevora_${name} SLEEVORA_QT_WARNINGS)
endfunction()

function(sleevora_apply_warnings target kind)
    if(kind STREQUAL "qt")
        _sleevora_warnings(${target} SLEEVORA_QT_WARNINGS)
    else()
        _sleevora_warnings(${target} SLEEVORA_CORE_WARNINGS)
    endif()
endfunction()

# A core target that links Qt, PulseAudio, D-Bus or systemd, directly or through another
# library, breaks the design: fail the configure step.
function(_sleevora_collect_links target out)
    set(seen "")
    set(todo ${target})
    while(todo)
        list(POP_FRONT todo t)
        if(t IN_LIST seen OR NOT TARGET ${t})
            list(APPEND seen ${t})
            continue()
        endif()
        list(APPEND seen ${t})
        get_target_property(aliased ${t} ALIASED_TARGET)
        if(aliased)
            list(APPEND todo ${aliased})
            continue()
        endif()
        get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
        get_target_property(type ${t} TYPE)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(own ${t} LINK_LIBRARIES)
            if(own)
                list(APPEND libs ${own})
            endif()
        endif()
        foreach(l IN LISTS libs)
            if(l AND NOT l MATCHES "NOTFOUND$")
                list(APPEND todo ${l})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(sleevora_check_core_targets)
    get_property(core GLOBAL PROPERTY SLEEVORA_CORE_TARGETS)
    foreach(t IN LISTS core)
        _sleevora_collect_links(${t} links)
        foreach(l IN LISTS links)
            if(l MATCHES "^Qt|PULSE|SYSTEMD|DBus|dbus|pulse")
                message(FATAL_ERROR "core target ${t} links ${l}: core folders stay std-only")
            endif()
        endforeach()
    endforeach()
endfunction()

# sleevora_test(name SOURCES ... DEPENDS ... LABELS ...): one GoogleTest executable.
function(sleevora_test name)
    cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    get_target_property(options ${name} COMPILE_OPTIONS)
    list(REMOVE_ITEM options ${SLEEVORA_PREFIX_MAPS})
    set_property(TARGET ${name} PROPERTY COMPILE_OPTIONS ${options})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
    if(ARG_QT)
        sleevora_apply_warnings(${name} qt)
    else()
        sleevora_apply_warnings(${name} core)
        set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "unit;${ARG_LABELS}" TIMEOUT 300)
endfunction()

# Every *Test.cpp of the calling folder becomes one test executable. A file names what it
# links and its extra labels in header comments:
#     // links: sleevora::audio sleevora::platform_testing
#     // labels: queue
# A file that links Qt gets the Qt warning set. Integration scripts (*.sh) become tests
# labelled "integration"; they start the servers they need themselves.
function(sleevora_folder_tests)
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
    foreach(file IN LISTS files)
        get_filename_component(base ${file} NAME_WE)
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        string(REPLACE "/" "_" prefix "${rel}")
        set(name ${prefix}_${base})
        file(STRINGS ${file} links REGEX "^// links: ")
        string(REPLACE "// links: " "" links "${links}")
        separate_arguments(links)
        file(STRINGS ${file} labels REGEX "^// labels: ")
        string(REPLACE "// labels: " "" labels "${labels}")
        separate_arguments(labels)
        set(qt "")
        if(links MATCHES "Qt6::")
            if(NOT SLEEVORA_WITH_QT)
                continue()
            endif()
            set(qt QT)
        endif()
        sleevora_test(${name} ${qt} SOURCES ${file} DEPENDS ${links} LABELS ${labels})
        if(qt)
            set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
        endif()
    endforeach()
    file(GLOB scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.sh)
    foreach(script IN LISTS scripts)
        if(NOT SLEEVORA_WITH_QT)
            break()
        endif()
        get_filename_component(base ${script} NAME_WE)
        add_test(NAME integration_${base} COMMAND bash ${script} ${PROJECT_BINARY_DIR})
        # 77: the script found nothing here it could judge (a compositor not installed, a
        # sink that does not keep time) and says so.
        set_tests_properties(integration_${base} PROPERTIES LABELS integration TIMEOUT 600
            RESOURCE_LOCK servers SKIP_RETURN_CODE 77)
    endforeach()
endfunction()
