/*
 * Stores, reads and clears passwords in the desktop keyring through libsecret's blocking calls.
 * Each public operation first consults Available(), whose answer comes from one D-Bus query and is
 * then kept for the life of the process, so without a running service no libsecret call is made.
 * The kind and name travel as the attributes that Schema() declares, which is how an item stored
 * by one call is found by the others.
 */
#include "platform/SecretService.h"

#include <libsecret/secret.h>

namespace platform {

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

const SecretSchema* Schema()
{
    // The attribute names must match those passed to the store, lookup and clear calls below; the
    // entry with a null name ends the list.
    static const SecretSchema schema = {"org.morovanta.Password",
                                        SECRET_SCHEMA_NONE,
                                        {{"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

// Frees a GError when it goes out of scope.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder()
    {
        if (error)
            g_error_free(error);
    }
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
};

// Whether the service's name has an owner on the session bus: asked without starting it.
bool ServiceRuns()
{
    ErrorHolder failure;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
    if (!bus)
        return false;
    constexpr int kTimeoutMs = 5000;
    // NameHasOwner only reports the current owner, so asking does not activate the service. A call
    // that fails or exceeds 5000 ms counts as not running.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &failure.error);
    // Dropped before the reply is checked, so both paths give back the bus reference.
    g_object_unref(bus);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

} // namespace

bool CSecretService::Available()
{
    // Initialised once, even with concurrent first callers; a service that starts later stays
    // unnoticed until the process restarts.
    static const bool available = ServiceRuns();
    return available;
}

bool CSecretService::Store(const std::string& kind, const std::string& name, const std::string& label,
                           const std::string& secret)
{
    if (!Available())
        return false;
    ErrorHolder failure;
    return secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                      &failure.error, "kind", kind.c_str(), "name", name.c_str(), nullptr) != FALSE;
}

std::optional<std::string> CSecretService::Lookup(const std::string& kind, const std::string& name)
{
    if (!Available())
        return std::nullopt;
    ErrorHolder failure;
    gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &failure.error, "kind", kind.c_str(), "name",
                                                name.c_str(), nullptr);
    // Null means either no match or an error; both become nullopt.
    if (!secret)
        return std::nullopt;
    std::string text(secret);
    secret_password_free(secret);
    return text;
}

bool CSecretService::Remove(const std::string& kind, const std::string& name)
{
    if (!Available())
        return false;
    ErrorHolder failure;
    secret_password_clear_sync(Schema(), nullptr, &failure.error, "kind", kind.c_str(), "name", name.c_str(), nullptr);
    // The clear call also returns false when nothing matched, so the error decides: removing an
    // absent secret gives true.
    return failure.error == nullptr;
}

} // namespace platform
