# Build settings: replaced by the validated set (build information issue).
set(TARVIK_SHARED_DIR "${CMAKE_SOURCE_DIR}/../shared" CACHE PATH "Folder holding the hydrogen test vectors")
