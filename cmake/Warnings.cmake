# Every target of the project gets the same warning set; warnings are fixed, not silenced.
function(kv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wformat=2 -Wnon-virtual-dtor -Wold-style-cast)
endfunction()
