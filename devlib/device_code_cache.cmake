# A cache of compiled device code shared by every build directory and
# checkout of the machine: a cold build of a second tree (another sanitizer,
# a release build for benchmarks, a fresh clone) takes the code objects the
# first one compiled instead of compiling the 29 architectures again.
#
# An entry is found in two steps, as a compiler cache's direct mode does:
#  - the recipe key hashes everything but the source's text: the tools
#    (path, size, time stamp), the scripts and the command lines, with the
#    source named relative to the checkout;
#  - the recipe's input list (<recipe>.inputs) names every file the front end
#    read, with its hash; the entry (a directory named after the hash of the
#    recipe and that list) is taken only when each file still has that hash.
# A changed header or a new system header version so leads to another entry,
# never to a stale one. Entries and input lists are written under temporary
# names and renamed, so concurrent builds see whole files or none.
#
# Files under the checkout are listed relative to it, and an entry records
# the checkout it was compiled in: another checkout that takes it gets the
# text outputs (IR) with its own path in place of that one.

set(device_cache_root_placeholder "@QUORVANE_CHECKOUT@")

# The recipe key of a compile: TOOLS are executables, SCRIPTS the scripts
# that drive them and COMMAND the command lines, in which `root` is replaced.
function(device_cache_recipe out_var root)
  cmake_parse_arguments(R "" "" "TOOLS;SCRIPTS;COMMAND" ${ARGN})
  set(recipe "quorvane device code cache 1\n")
  foreach(tool IN LISTS R_TOOLS)
    get_filename_component(real ${tool} REALPATH)
    file(SIZE ${real} size)
    file(TIMESTAMP ${real} stamp "%s" UTC)
    string(APPEND recipe "tool ${real} ${size} ${stamp}\n")
  endforeach()
  foreach(script IN LISTS R_SCRIPTS)
    file(SHA256 ${script} hash)
    string(APPEND recipe "script ${hash}\n")
  endforeach()
  string(REPLACE "${root}" "${device_cache_root_placeholder}" command "${R_COMMAND}")
  string(APPEND recipe "command ${command}\n")
  string(SHA256 key "${recipe}")
  set(${out_var} ${key} PARENT_SCOPE)
endfunction()

function(device_cache_input_path out_var root path)
  string(FIND "${path}" "${root}/" at)
  if(at EQUAL 0)
    file(RELATIVE_PATH path ${root} ${path})
    set(path "${device_cache_root_placeholder}/${path}")
  endif()
  set(${out_var} "${path}" PARENT_SCOPE)
endfunction()

# Sets `out_var` to TRUE and copies the entry's files to OUTPUTS (in the
# order they were stored) when the cache holds the recipe with unchanged
# inputs. TEXT_OUTPUTS are those whose text may name the checkout.
function(device_cache_fetch out_var dir recipe root)
  cmake_parse_arguments(F "" "" "OUTPUTS;TEXT_OUTPUTS" ${ARGN})
  set(${out_var} FALSE PARENT_SCOPE)
  set(list_file ${dir}/${recipe}.inputs)
  if(NOT EXISTS ${list_file})
    return()
  endif()
  file(READ ${list_file} inputs)
  string(REGEX MATCHALL "[^\n]+" lines "${inputs}")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([0-9a-f]+) (.*)$" matched "${line}")
    if(NOT matched)
      return()
    endif()
    set(hash ${CMAKE_MATCH_1})
    string(REPLACE "${device_cache_root_placeholder}" "${root}" path "${CMAKE_MATCH_2}")
    if(NOT EXISTS "${path}")
      return()
    endif()
    file(SHA256 "${path}" current)
    if(NOT current STREQUAL hash)
      return()
    endif()
  endforeach()
  string(SHA256 entry "${recipe}\n${inputs}")
  if(NOT EXISTS ${dir}/${entry}/checkout)
    return()
  endif()
  set(index 0)
  foreach(output IN LISTS F_OUTPUTS)
    if(NOT EXISTS ${dir}/${entry}/${index})
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  file(READ ${dir}/${entry}/checkout compiled_in)
  set(index 0)
  foreach(output IN LISTS F_OUTPUTS)
    if(output IN_LIST F_TEXT_OUTPUTS AND NOT compiled_in STREQUAL root)
      file(READ ${dir}/${entry}/${index} text)
      string(REPLACE "${compiled_in}/" "${root}/" text "${text}")
      file(WRITE ${output} "${text}")
    else()
      file(COPY_FILE ${dir}/${entry}/${index} ${output})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_var} TRUE PARENT_SCOPE)
endfunction()

# What a compile script does first: without a cache (`dir` empty) nothing.
# Otherwise sets `found_var` when the cache held the compile and OUTPUTS
# were fetched (TEXT_OUTPUTS as for device_cache_fetch); on a miss sets
# `recipe_var` for device_cache_store and `options_var` to the front end's
# options that list the files it reads in `depfile` as prerequisites of
# TARGET, system headers included (the driver's -MD does not reach a
# device-only compile). TOOLS, SCRIPTS and COMMAND make the recipe.
function(device_cache_lookup found_var recipe_var options_var dir root depfile)
  cmake_parse_arguments(L "" "TARGET" "TOOLS;SCRIPTS;COMMAND;OUTPUTS;TEXT_OUTPUTS" ${ARGN})
  set(${found_var} FALSE PARENT_SCOPE)
  set(${options_var} "" PARENT_SCOPE)
  if(NOT dir)
    return()
  endif()
  if(NOT root)
    message(FATAL_ERROR "A compile through the device code cache needs -DROOT=<checkout>")
  endif()
  device_cache_recipe(recipe ${root} TOOLS ${L_TOOLS} SCRIPTS ${L_SCRIPTS} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
                      COMMAND "${L_COMMAND}")
  device_cache_fetch(found ${dir} ${recipe} ${root} OUTPUTS ${L_OUTPUTS} TEXT_OUTPUTS ${L_TEXT_OUTPUTS})
  set(${found_var} ${found} PARENT_SCOPE)
  set(${recipe_var} ${recipe} PARENT_SCOPE)
  if(NOT found)
    set(${options_var} -Xclang -dependency-file -Xclang ${depfile} -Xclang -MT -Xclang ${L_TARGET}
        -Xclang -sys-header-deps PARENT_SCOPE)
  endif()
endfunction()

# Stores OUTPUTS under the recipe, with the inputs a make-style dependency
# file names.
function(device_cache_store dir recipe root depfile)
  cmake_parse_arguments(S "" "" "OUTPUTS" ${ARGN})
  file(READ ${depfile} dependencies)
  # "target: a b \<newline> c", paths with escaped spaces are not expected.
  string(REPLACE "\\\n" " " dependencies "${dependencies}")
  string(REGEX REPLACE "^[^:]*: " "" dependencies "${dependencies}")
  string(REGEX MATCHALL "[^ \n]+" paths "${dependencies}")
  list(REMOVE_DUPLICATES paths)
  set(inputs "")
  foreach(path IN LISTS paths)
    get_filename_component(path ${path} ABSOLUTE)
    file(SHA256 ${path} hash)
    device_cache_input_path(listed ${root} ${path})
    string(APPEND inputs "${hash} ${listed}\n")
  endforeach()
  string(SHA256 entry "${recipe}\n${inputs}")
  # Named after the output (one per build directory) and a random suffix:
  # two builds never share a temporary name.
  string(RANDOM LENGTH 8 suffix)
  list(GET S_OUTPUTS 0 first)
  string(SHA256 unique "${first}")
  set(temporary ${dir}/.tmp-${entry}-${unique}-${suffix})
  execute_process(COMMAND ${CMAKE_COMMAND} -E make_directory ${temporary} RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  if(NOT made EQUAL 0)
    return() # an unwritable cache only costs the sharing
  endif()
  set(index 0)
  foreach(output IN LISTS S_OUTPUTS)
    file(COPY_FILE ${output} ${temporary}/${index})
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE ${temporary}/checkout "${root}")
  # Another build may have stored the same entry meanwhile: either is whole.
  file(RENAME ${temporary} ${dir}/${entry} RESULT renamed)
  if(NOT renamed EQUAL 0)
    file(REMOVE_RECURSE ${temporary})
  endif()
  # The entry before its input list, so that a list always finds its entry.
  file(WRITE ${temporary}.inputs "${inputs}")
  file(RENAME ${temporary}.inputs ${dir}/${recipe}.inputs)
endfunction()
