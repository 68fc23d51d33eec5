/*
 * Checks isAllowedMediaUrl against a table of URLs for an explicit suffix and then against the
 * suffix from the build settings. The table holds one accepted and one rejected case at the
 * 4096-character length limit, and rejections for plain http, an upper-case scheme or host, a
 * port, user info, the suffix outside the host, and whitespace, control characters or backslashes.
 */
#include "store/MediaUrl.h"

#include <gtest/gtest.h>
#include <tallowmere/BuildSettings.h>

using tallowmere::isAllowedMediaUrl;

TEST (MediaUrl, OnlyHttpsLinksOnSubDomainsOfTheSuffix)
{
    const juce::String suffix (".objects.example.test");
    const juce::String longPath = "https://a.objects.example.test/" + juce::String::repeatedString ("x", 4096 - 31);

    const struct
    {
        juce::String url;
        bool allowed;
    } cases[] = {
        { "https://media.objects.example.test/p/1.ogg?sig=abc&exp=1", true },
        { "https://media.objects.example.test", true },
        { longPath, true },
        { longPath + "y", false },                                    // 4097 characters
        { "http://media.objects.example.test/p/1.ogg", false },      // plain http
        { "HTTPS://media.objects.example.test/p/1.ogg", false },     // scheme as written
        { "https://media.objects.example.test:8443/p/1.ogg", false },
        { "https://user@media.objects.example.test/p/1.ogg", false },
        { "https://evil.test/media.objects.example.test/x", false }, // suffix only in the path
        { "https://objects.example.test.evil.test/x", false },
        { "https://evil.test?.objects.example.test/x", false },      // query before the path
        { "https://evil.test#.objects.example.test/x", false },
        { "https://media.objects.example.test/a b", false },
        { "https://media.objects.example.test/a\tb", false },
        { "https://media.objects.example.test/a\\b", false },
        { "https://media.objects.example.test/a\r\nb", false },
        { "https://MEDIA.OBJECTS.EXAMPLE.TEST/x", false },           // case-sensitive suffix
        { "", false },
    };

    // Streaming c.url into the expectation names the failing case in the output.
    for (const auto& c : cases)
        EXPECT_EQ (isAllowedMediaUrl (c.url, suffix), c.allowed) << c.url;
}

TEST (MediaUrl, UsesTheBuildSettingSuffix)
{
    const juce::String suffix (tallowmere::buildSettings::storageSuffix);
    ASSERT_TRUE (suffix.startsWith ("."));
    // The one-argument call uses the build setting's suffix; since that suffix starts with a dot,
    // "media" + suffix is a subdomain of it.
    EXPECT_TRUE (isAllowedMediaUrl ("https://media" + suffix + "/x.ogg"));
    EXPECT_FALSE (isAllowedMediaUrl ("https://media.elsewhere.test/x.ogg"));
}
