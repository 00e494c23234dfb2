# cmake -DOUTPUT=SHA256SUMS -DFILES=a;b -P ReleaseSums.cmake
# Writes the SHA-256 of each file beside it, in the form `sha256sum -c`
# checks.
set(sums "")
foreach(file IN LISTS FILES)
  file(SHA256 ${file} sum)
  get_filename_component(name ${file} NAME)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${OUTPUT} "${sums}")
