# Every dependency comes from Debian 12's packages (scripts/setup installs them).
set(Boost_NO_WARN_NEW_VERSIONS ON)
find_package(Boost 1.74 REQUIRED COMPONENTS
  system thread chrono filesystem program_options regex date_time random atomic)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher)
find_package(Protobuf REQUIRED)

add_library(tavrin_boost INTERFACE)
target_link_libraries(tavrin_boost INTERFACE Boost::boost Boost::system Boost::thread
  Boost::chrono Boost::filesystem Boost::regex Boost::date_time Boost::random Boost::atomic
  Threads::Threads)
