# Settings for every target of our own (not for third-party code).
function(setup_defaults target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Werror
    # Sources are UTF-8; user-visible and tag texts are code page 936 in the binary.
    -finput-charset=UTF-8 -fexec-charset=GBK)
endfunction()
