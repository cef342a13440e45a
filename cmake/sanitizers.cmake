# TQ7XX_SANITIZE: every target, the tests and the simulator included, built
# with AddressSanitizer and UndefinedBehaviorSanitizer (meant for clang; see
# scripts/asan.sh, which also names the suppression files). Any undefined
# behaviour ends the process, so a test cannot pass over it.
#
# TQ7XX_TSAN: the same with ThreadSanitizer, for scripts/tsan.sh. Qt itself
# is not instrumented, so only the tests that script names give a clean
# verdict.
if(TQ7XX_SANITIZE AND TQ7XX_TSAN)
  message(FATAL_ERROR "TQ7XX_SANITIZE and TQ7XX_TSAN exclude each other: use two build folders")
endif()
if(TQ7XX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(TQ7XX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
