#include <gtest/gtest.h>

#include "platform/http_session.h"

namespace tarvel {
namespace {

struct SplitCase {
  const char* url;
  bool splits;
  const char16_t* scheme;
  const char16_t* host;
  int port;
  const char16_t* path;
  const char16_t* extra;
  int schemeNumber;
};

TEST(SplitUrlTest, SplitsAddressesIntoTheirParts) {
  const SplitCase cases[] = {
      {"mail.example.com/owa/", true, u"http", u"mail.example.com", 80, u"/owa/", u"",
       UrlParts::kSchemeHttp},
      {"mail.example.com:8080", true, u"http", u"mail.example.com", 8080, u"/", u"",
       UrlParts::kSchemeHttp},
      {"http://mail.example.com", true, u"http", u"mail.example.com", 80, u"/", u"",
       UrlParts::kSchemeHttp},
      // A secure address without a port goes to the TLS port, not to the default argument.
      {"https://outlook.example.com/EWS/Exchange.asmx", true, u"https", u"outlook.example.com", 443,
       u"/EWS/Exchange.asmx", u"", UrlParts::kSchemeHttps},
      {"https://mail.example.com:8443/a/b?x=1&y=2#top", true, u"https", u"mail.example.com", 8443,
       u"/a/b", u"?x=1&y=2#top", UrlParts::kSchemeHttps},
      {"web+mail://mail.example.com/x", true, u"web+mail", u"mail.example.com", 81, u"/x", u"",
       UrlParts::kSchemeUnknown},
      {"", false, u"", u"", 0, u"", u"", 0},
      {"http://", false, u"", u"", 0, u"", u"", 0},
      {"http://bad host/", false, u"", u"", 0, u"", u"", 0},
  };
  for (const SplitCase& row : cases) {
    SCOPED_TRACE(row.url);
    UrlParts parts;
    parts.host = u"untouched";
    ASSERT_EQ(HttpSession::SplitUrl(Text::FromUtf8(row.url), &parts, 81), row.splits);
    if (!row.splits) {
      EXPECT_EQ(parts.host, u"untouched");
      continue;
    }
    EXPECT_EQ(parts.scheme, row.scheme);
    EXPECT_EQ(parts.host, row.host);
    EXPECT_EQ(parts.port, row.port);
    EXPECT_EQ(parts.path, row.path);
    EXPECT_EQ(parts.extra, row.extra);
    EXPECT_EQ(parts.schemeNumber, row.schemeNumber);
  }
}

TEST(SplitUrlTest, GivesUserAndPassword) {
  UrlParts parts;
  ASSERT_TRUE(HttpSession::SplitUrl(u"https://joe:s3cret@mail.example.com/", &parts, 80));
  EXPECT_EQ(parts.userName, u"joe");
  EXPECT_EQ(parts.password, u"s3cret");
  EXPECT_EQ(parts.host, u"mail.example.com");
}

}  // namespace
}  // namespace tarvel
