# find_package(doorkit CONFIG REQUIRED) gives doorkit::doorkit, doorkit::testkit for a
# door's own tests, and doorkit::multinode (doors that know each other; it needs SQLite's
# development files, libsqlite3-dev).
find_package(SQLite3 QUIET)
include(${CMAKE_CURRENT_LIST_DIR}/doorkitTargets.cmake)
