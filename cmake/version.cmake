# The version of Zabrik onefile: the project's, the packages' and the CMake package's.
set(ZABRIK_ONEFILE_VERSION 0.1.0)
