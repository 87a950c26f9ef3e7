// Who signs in to the release console, and what it reads of a browser's
// requests.
#include "server/console/ConsoleAccess.h"

#include <gtest/gtest.h>

#include "encoding/Digest.h"
#include "server/console/ConsolePage.h"

namespace {

using update_service::ConsoleAccess;

std::string Digest(const std::string& token) {
    return Sha256Hex(token.data(), token.size());
}

TEST(ConsoleAccessTest, TheUsersFileNamesEachUserAndTheDigestOfTheirToken) {
    std::string problem;
    // Comment lines, blank lines, indentation, a tab between the fields and a comment after them
    // are all accepted, and only the two users count.
    const auto users = update_service::ParseConsoleUsers(
        "# release managers\n\nalice " + Digest("a") + "\n  bob\t" + Digest("b") + "  # on call\n",
        problem);
    ASSERT_TRUE(users) << problem;
    // Must hold before the second entry is read below; the users keep the file's order.
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ((*users)[1].name, "bob");
    EXPECT_EQ((*users)[1].tokenDigest, Digest("b"));

    // Each text has one fault. The digest cut by substr(1) has 63 digits instead of 64, while the
    // row of A's has the right length and fails on its case alone.
    const std::string wrong[] = {
        "alice",                            // no digest
        "alice the-token-itself",           // a token, not its digest
        "alice " + Digest("a") + " extra",  // more than two fields
        "alice " + Digest("a").substr(1),   // too short
        "alice " + std::string(64, 'A'),    // not lowercase
    };
    for (const auto& text : wrong) {
        // Cleared so that a message left by the case before cannot pass for this one's.
        problem.clear();
        EXPECT_FALSE(update_service::ParseConsoleUsers("# first\n" + text + "\n", problem)) << text;
        EXPECT_NE(problem.find("line 2"), std::string::npos) << problem;
    }
}

TEST(ConsoleAccessTest, ATokenSignsInItsUserAndNoOther) {
    const ConsoleAccess access("the-status-token",
                               {{"alice", Digest("alice-token")}, {"bob", Digest("bob-token")}});
    EXPECT_TRUE(access.Open());
    EXPECT_EQ(access.UserOf("the-status-token"), ConsoleAccess::kStatusTokenUser);
    EXPECT_EQ(access.UserOf("bob-token"), "bob");
    // A token must match exactly: a user's name, a trailing space or another case signs nobody in.
    for (const char* token : {"", "alice", "the-status-token ", "ALICE-TOKEN", "x"}) {
        EXPECT_EQ(access.UserOf(token), std::nullopt) << token;
    }
    // The users file holds this digest, so if it were accepted, reading that file would be enough
    // to sign in.
    EXPECT_EQ(access.UserOf(Digest("alice-token")), std::nullopt) << "the digest is no token";
    EXPECT_FALSE(ConsoleAccess("", {}).Open());
    EXPECT_EQ(ConsoleAccess("", {}).UserOf(""), std::nullopt);
    EXPECT_NE(ConsoleAccess::FormTokenOf("one"), ConsoleAccess::FormTokenOf("two"));
}

TEST(ConsoleAccessTest, CookiesAndFormsReadAsABrowserSendsThem) {
    // The whole name must match, wherever the cookie stands: neither xs nor ss is taken for s.
    const struct {
        const char* header;
        const char* value;
    } cookies[] = {
        {"s=abc", "abc"},
        {"theme=dark; s=abc; other=1", "abc"},
        {"xs=no; s=yes", "yes"},
        {"s", ""},
        {"", ""},
        {"ss=abc", ""},
        {"s=", ""},
    };
    for (const auto& cookie : cookies) {
        EXPECT_EQ(update_service::CookieValue(cookie.header, "s"), cookie.value) << cookie.header;
    }
    // %3C and %3E become angle brackets and a plus becomes a space, but an escape that is
    // malformed (%zz) or cut off (%4) stays as it was sent.
    const auto form = update_service::DecodeForm(
        "release=2.0%3Cb%3E&percent=12.5&who=a+b&bad=%zz%4&release=again&empty=");
    EXPECT_EQ(form.at("release"), "2.0<b>") << "the first of a name given twice";
    EXPECT_EQ(form.at("percent"), "12.5");
    EXPECT_EQ(form.at("who"), "a b");
    EXPECT_EQ(form.at("bad"), "%zz%4");
    EXPECT_EQ(form.at("empty"), "");
}

TEST(ConsolePageTest, TextFromTheCatalogueAndTheStoreIsShownAsText) {
    // The ampersand of an entity already in the text is escaped too, so &amp; is shown as those
    // five characters.
    EXPECT_EQ(update_service::EscapeHtml(R"(<a href="x" onclick='y'>&amp;</a>)"),
              "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    update_service::ConsoleView view;
    view.user = "<i>eve</i>";
    update_service::Release release;
    // The quote and bracket would end an attribute and its tag if left as they are. The same
    // version is used in the catalogue, the status and the fleet, to reach each place that shows
    // it.
    release.version = "1.0\"><script>alert(1)</script>";
    view.catalogue.releases.push_back(release);
    update_service::ReleaseStatus status;
    status.version = release.version;
    status.rollout = "100 %";
    status.failures["<img src=x>"] = 2;
    view.releases.push_back(status);
    view.fleet[release.version] = 3;
    const std::string page = update_service::ConsolePage(view);
    EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    // Shows that the version is on the page in escaped form; without this, a page that left it out
    // would pass the checks above.
    EXPECT_NE(page.find("1.0&quot;&gt;&lt;script&gt;"), std::string::npos);
    // Equal positions mean that the first script tag is the console's own, so an earlier one with
    // attributes, which the search for a bare tag misses, fails here.
    EXPECT_EQ(page.find("<script"), page.find("<script src=\"/console/assets/console.js\""))
        << "the only script is the console's own file";
}

}  // namespace
