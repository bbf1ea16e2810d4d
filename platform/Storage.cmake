# The registry store on SQLite, case-insensitive names and the file
# operations that tests can make fail on demand.
find_package(SQLite3 REQUIRED)
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/TextFold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileOps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/IniFile.cpp
)
target_link_libraries(platform PUBLIC SQLite::SQLite3)
