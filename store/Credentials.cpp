#include "store/Credentials.h"

#include <libsecret/secret.h>

namespace tallowmere::credentials
{
namespace
{
const SecretSchema* tokenSchema()
{
    // One entry: application "Tallowmere", account "token".
    static const SecretSchema schema = {
        "com.tallowmere.Token",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "application", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };
    return &schema;
}

// GError's message is never printed: it could quote what was being stored.
bool takeError (GError* error)
{
    if (error == nullptr)
        return false;

    g_error_free (error);
    return true;
}
} // namespace

std::optional<std::string> loadToken()
{
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync (tokenSchema(), nullptr, &error,
                                                 "application", "Tallowmere", "account", "token", nullptr);
    if (takeError (error) || secret == nullptr)
        return std::nullopt;

    std::string token (secret);
    secret_password_free (secret);
    return token;
}

bool saveToken (const std::string& token)
{
    GError* error = nullptr;

    if (token.empty())
    {
        // False from the clear call also means "there was nothing to remove".
        secret_password_clear_sync (tokenSchema(), nullptr, &error,
                                    "application", "Tallowmere", "account", "token", nullptr);
        return ! takeError (error);
    }

    const auto stored = secret_password_store_sync (tokenSchema(), SECRET_COLLECTION_DEFAULT, "Tallowmere",
                                                    token.c_str(), nullptr, &error,
                                                    "application", "Tallowmere", "account", "token", nullptr);
    return ! takeError (error) && stored;
}
} // namespace tallowmere::credentials
