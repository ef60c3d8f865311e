# Every dependency comes from Debian 12's packages (scripts/setup installs them).
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.74 REQUIRED COMPONENTS
  system thread chrono filesystem program_options regex date_time random atomic)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
# Only what a library links today is required here. libcurl, SQLCipher and protobuf
# are found next to the libraries that use them (their find_package or
# pkg_check_modules call goes beside that library's tavrin_library()).

add_library(tavrin_boost INTERFACE)
target_link_libraries(tavrin_boost INTERFACE Boost::boost Boost::system Boost::thread
  Boost::chrono Boost::filesystem Boost::regex Boost::date_time Boost::random Boost::atomic
  Threads::Threads)
