# The compiler warnings of this project's own code, in one place: an
# INTERFACE library every target of ours links. TQ7XX_WERROR (the CI turns it
# on) makes them errors.
add_library(tq7xx_warnings INTERFACE)
target_compile_options(tq7xx_warnings INTERFACE
  -Wall -Wextra $<$<BOOL:${TQ7XX_WERROR}>:-Werror>)

# Links tq7xx_warnings to every compiled target made in DIR and the folders
# below it. Called once all folders are added, so a target added later in any
# folder is covered without its own line.
function(tq7xx_link_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_link_libraries(${t} PRIVATE tq7xx_warnings)
    endif()
  endforeach()
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS folders)
    tq7xx_link_warnings(${d})
  endforeach()
endfunction()
