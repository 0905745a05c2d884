// The compiled part of Boost.Asio and Boost.Beast for the server (separate compilation keeps the
// rebuild of every other file fast).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
