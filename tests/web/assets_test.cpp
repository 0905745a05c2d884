// The table of embedded files: which path gives which file on which site, and the tags that let
// a browser revalidate them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "web_assets.h"

namespace zarvo::web {
namespace {

TEST(WebAssets, EachSiteHasItsOwnPage) {
  const Asset* server = find_asset("/", Site::server);
  const Asset* direct = find_asset("/", Site::direct);
  ASSERT_NE(server, nullptr);
  ASSERT_NE(direct, nullptr);
  // Compares pointers: both paths must lead to the same table entry, not merely to equal contents.
  EXPECT_EQ(find_asset("/index.html", Site::server), server);
  EXPECT_EQ(find_asset("/index.html", Site::direct), direct);
  EXPECT_EQ(server->content_type, "text/html; charset=utf-8");
  EXPECT_NE(server->body.find("data-site=\"server\""), std::string_view::npos);
  EXPECT_NE(direct->body.find("data-site=\"direct\""), std::string_view::npos);
  // The pages differ in that attribute only, so they carry different tags.
  std::string a(server->body), b(direct->body);
  // Both quoted words are 8 characters long. Only the first occurrence is replaced, so a second
  // mention of the site's name in the page would make the comparison fail.
  a.replace(a.find("\"server\""), 8, "\"direct\"");
  EXPECT_EQ(a, b);
  // With a shared tag, a cached copy of one page would pass revalidation against the other.
  EXPECT_NE(server->etag, direct->etag);
}

TEST(WebAssets, FilesBesideThePageServeBothSites) {
  struct Case {
    const char* path;
    const char* type;
  };
  for (const Case& c :
       {Case{"/app.js", "text/javascript; charset=utf-8"},
        Case{"/protocol.js", "text/javascript; charset=utf-8"},
        Case{"/style.css", "text/css; charset=utf-8"}, Case{"/icon.svg", "image/svg+xml"}}) {
    const Asset* s = find_asset(c.path, Site::server);
    ASSERT_NE(s, nullptr) << c.path;
    const Asset* d = find_asset(c.path, Site::direct);
    ASSERT_NE(d, nullptr) << c.path;
    // Compares addresses, so a second copy with the same text would fail.
    EXPECT_EQ(d->body.data(), s->body.data()) << c.path;  // one copy in the binary
    EXPECT_EQ(d->etag, s->etag) << c.path;
    EXPECT_EQ(s->content_type, c.type) << c.path;
    EXPECT_FALSE(s->body.empty()) << c.path;
  }
}

// Lookup takes the path literally: no case folding, no resolving of dot segments or doubled
// slashes, no percent-decoding. An empty path does not stand for "/" either.
TEST(WebAssets, OtherPathsAreNotFiles) {
  for (const char* path : {"", "/ws", "/api/user/login", "/app.js/", "/APP.JS", "/./app.js",
                           "//app.js", "/../app.js", "/app.js%00", "/src/app.js", "app.js",
                           "/index.htm", "/web_assets.cpp", "/CMakeLists.txt"}) {
    EXPECT_EQ(find_asset(path, Site::server), nullptr) << path;
    EXPECT_EQ(find_asset(path, Site::direct), nullptr) << path;
  }
}

TEST(WebAssets, TagsAreQuotedAndDistinct) {
  std::set<std::string_view> seen;
  for (const char* path : {"/", "/app.js", "/protocol.js", "/session.js", "/style.css"}) {
    const Asset* a = find_asset(path, Site::server);
    ASSERT_NE(a, nullptr) << path;
    // Two quotes and at least one character between them. This is an ASSERT because front() and
    // back() must not be called on an empty tag.
    ASSERT_GE(a->etag.size(), 3u);
    EXPECT_EQ(a->etag.front(), '"');
    EXPECT_EQ(a->etag.back(), '"');
    // insert() reports false in second when an earlier path already had this tag.
    EXPECT_TRUE(seen.insert(a->etag).second) << path;
  }
}

// All headers are held against the tag "abc", quotes included. A W/ prefix is ignored, spaces
// around list items are skipped, and * matches whatever the tag is. A bare abc fails for want of
// quotes, and "ab",c" must not be joined across its comma into a match.
TEST(WebAssets, IfNoneMatchLists) {
  struct Case {
    const char* header;
    bool match;
  };
  for (const Case& c :
       {Case{"\"abc\"", true}, Case{"W/\"abc\"", true}, Case{"*", true},
        Case{"\"x\", \"abc\"", true}, Case{" \"x\" ,W/\"abc\" ", true}, Case{"\"abcd\"", false},
        Case{"abc", false}, Case{"", false}, Case{",,", false}, Case{"\"ab\",c\"", false}}) {
    EXPECT_EQ(etag_matches(c.header, "\"abc\""), c.match) << c.header;
  }
}

TEST(WebAssets, PolicyAllowsOnlyTheOwnOrigin) {
  std::map<std::string_view, std::string_view> h;
  // Indexed by name, so the order of the headers does not matter.
  for (const Header& x : security_headers()) h[x.name] = x.value;
  // A missing header yields an empty value here, which then fails the searches below.
  const std::string_view csp = h["Content-Security-Policy"];
  EXPECT_NE(csp.find("default-src 'none'"), std::string_view::npos);
  // The semicolon right after 'self' is part of the search: a further source added to the
  // directive would push it away and fail the test.
  EXPECT_NE(csp.find("script-src 'self';"), std::string_view::npos);
  EXPECT_NE(csp.find("connect-src 'self';"), std::string_view::npos);
  EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string_view::npos);
  // Covers 'unsafe-inline' and 'unsafe-eval' in every directive at once.
  EXPECT_EQ(csp.find("unsafe"), std::string_view::npos);
  EXPECT_EQ(h["X-Content-Type-Options"], "nosniff");
}

}  // namespace
}  // namespace zarvo::web
