/*
 * Checks NetworkConfig's validation of settings read from an in-memory info dictionary: the API
 * base URL, the app environment and an optional extra certificate authority file. Each case builds
 * a dictionary holding only the keys it gives, then compares the checked result, whether a value
 * or exact error text, with what it expects. The tables therefore also fix which error wins when
 * several apply. A death test shows that the unchecked accessors stop the program on first use
 * when the keys are missing.
 */
#include "Core/Networking/NetworkConfig.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// A missing key and a key holding something other than text give this same message, as the cases
// show.
const QString missingBaseURL =
    QStringLiteral("API_BASE_URL is missing from Info.plist. Ensure the correct .xcconfig is assigned.");
const QString missingEnvironment =
    QStringLiteral("APP_ENVIRONMENT is missing from Info.plist. Ensure the correct .xcconfig is assigned.");

// Sets only the keys given; nullopt leaves a key out entirely, which is how the missing cases are
// made.
InMemoryInfoDictionary info(std::optional<InfoValue> baseURL, std::optional<InfoValue> environment) {
    InMemoryInfoDictionary dictionary;
    if (baseURL) {
        dictionary.set(QStringLiteral("API_BASE_URL"), *baseURL);
    }
    if (environment) {
        dictionary.set(QStringLiteral("APP_ENVIRONMENT"), *environment);
    }
    return dictionary;
}

} // namespace

TEST(NetworkConfig, ChecksTheBaseUrlWithEveryMessageInItsOrder) {
    const QString staging = NetworkConfig::stagingHost();
    // Puts the staging host in capitals under https with a path, showing that the host comparison
    // ignores case while the error message quotes the URL as written.
    const QString stagingURL = QStringLiteral("https://") + staging.toUpper() + QStringLiteral("/v2");
    struct Case {
        const char* name;
        std::optional<InfoValue> baseURL;
        std::optional<InfoValue> environment;
        std::expected<QUrl, QString> expected;
    };
    // The cases follow the order of the checks. The value is trimmed of spaces, tabs and line
    // breaks, the scheme is lowercased and the path kept. An empty trimmed value, a non-URL and
    // anything not https with a host each get their own message quoting the trimmed text. URL
    // faults come before the environment is judged, and the environment is trimmed and lowercased,
    // so 'Prod' is reported as 'prod'. Production may not point at the staging host, but a longer
    // host that merely starts with the staging name passes.
    const Case cases[] = {
        {"plain https", QStringLiteral("https://api.quorvale.com"), QStringLiteral("production"),
         QUrl(QStringLiteral("https://api.quorvale.com"))},
        {"trimmed of spaces and line breaks, path kept",
         QStringLiteral(" \n https://api.quorvale.com/base/\t\n"), QStringLiteral("staging"),
         QUrl(QStringLiteral("https://api.quorvale.com/base/"))},
        {"scheme in capitals", QStringLiteral("HTTPS://api.quorvale.com"), QStringLiteral("production"),
         QUrl(QStringLiteral("https://api.quorvale.com"))},
        {"missing", std::nullopt, QStringLiteral("production"), std::unexpected(missingBaseURL)},
        {"not text counts as missing", InfoValue{std::int64_t{443}}, QStringLiteral("production"),
         std::unexpected(missingBaseURL)},
        {"empty after trimming", QStringLiteral(" \t\n "), QStringLiteral("production"),
         std::unexpected(QStringLiteral("API_BASE_URL is empty."))},
        {"not a URL", QStringLiteral("  not a url "), QStringLiteral("production"),
         std::unexpected(QStringLiteral("API_BASE_URL is not a valid URL: 'not a url'"))},
        {"http", QStringLiteral("http://api.quorvale.com"), QStringLiteral("production"),
         std::unexpected(
             QStringLiteral("API_BASE_URL must be a valid HTTPS URL: 'http://api.quorvale.com'"))},
        {"no host", QStringLiteral("https:/api/v1"), QStringLiteral("production"),
         std::unexpected(QStringLiteral("API_BASE_URL must be a valid HTTPS URL: 'https:/api/v1'"))},
        {"no scheme", QStringLiteral("api.quorvale.com"), QStringLiteral("production"),
         std::unexpected(QStringLiteral("API_BASE_URL must be a valid HTTPS URL: 'api.quorvale.com'"))},
        {"URL fault comes before a missing environment", QStringLiteral("http://api.quorvale.com"),
         std::nullopt,
         std::unexpected(
             QStringLiteral("API_BASE_URL must be a valid HTTPS URL: 'http://api.quorvale.com'"))},
        {"valid URL, environment missing", QStringLiteral("https://api.quorvale.com"), std::nullopt,
         std::unexpected(missingEnvironment)},
        {"valid URL, environment not one of the two", QStringLiteral("https://api.quorvale.com"),
         QStringLiteral("Prod"),
         std::unexpected(
             QStringLiteral("Invalid APP_ENVIRONMENT 'prod'. Expected 'staging' or 'production'."))},
        {"production on the staging host (host in capitals)", stagingURL, QStringLiteral("Production "),
         std::unexpected(
             QStringLiteral("Production configuration cannot point to the staging host: '") + stagingURL +
             QStringLiteral("'. Update Production.xcconfig with the approved production domain."))},
        {"staging on the staging host", stagingURL, QStringLiteral("staging"), QUrl(stagingURL)},
        {"production on another host", QStringLiteral("https://") + staging + QStringLiteral(".example.net"),
         QStringLiteral("production"),
         QUrl(QStringLiteral("https://") + staging + QStringLiteral(".example.net"))},
    };
    for (const Case& c : cases) {
        // The staging host is passed in rather than read, so the cases use the same value
        // NetworkConfig reports.
        const auto checked = NetworkConfig::checkedBaseURL(info(c.baseURL, c.environment), staging);
        EXPECT_EQ(checked, c.expected)
            << c.name << ": " << (checked ? checked->toString() : checked.error()).toStdString();
    }
}

TEST(NetworkConfig, ChecksTheEnvironment) {
    // The environment is trimmed and lowercased before matching. Blank text is an invalid value
    // reported as '', not a missing one, while a non-text value counts as missing.
    const std::pair<std::optional<InfoValue>, std::expected<QString, QString>> cases[] = {
        {QStringLiteral("staging"), QStringLiteral("staging")},
        {QStringLiteral("Production "), QStringLiteral("production")},
        {QStringLiteral("\n STAGING\t"), QStringLiteral("staging")},
        {QStringLiteral("Test"), std::unexpected(QStringLiteral(
                                     "Invalid APP_ENVIRONMENT 'test'. Expected 'staging' or 'production'."))},
        {QStringLiteral("  "),
         std::unexpected(QStringLiteral("Invalid APP_ENVIRONMENT ''. Expected 'staging' or 'production'."))},
        {std::nullopt, std::unexpected(missingEnvironment)},
        {InfoValue{true}, std::unexpected(missingEnvironment)},
    };
    for (const auto& [environment, expected] : cases) {
        EXPECT_EQ(NetworkConfig::checkedAppEnvironment(info(std::nullopt, environment)), expected);
    }
}

TEST(NetworkConfigDeathTest, FirstUseOfABadConfigurationStopsTheProgram) {
    // The threadsafe style runs each death check in a freshly started copy of the test program, so
    // the child does not inherit the parent's running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The test program has no bundle, so its Info.plist holds no keys.
    EXPECT_DEATH(NetworkConfig::baseURL(),
                 "NetworkConfig\\.cpp:[0-9]+: Fatal error: API_BASE_URL is missing from "
                 "Info\\.plist\\. Ensure the correct \\.xcconfig is assigned\\.");
    // Only the start of the message is matched; it has the same form as the base URL's.
    EXPECT_DEATH(NetworkConfig::appEnvironment(),
                 "Fatal error: APP_ENVIRONMENT is missing from Info\\.plist");
}

// The extra certificate authority is for staging builds only; a production build naming one stops.
TEST(NetworkConfig, AcceptsAnExtraCaFileOnlyInStagingBuilds) {
    // A fixture holding one readable PEM certificate, as the count checked below requires.
    const QString certificateFile = QStringLiteral(QV_TEST_FIXTURES_DIR "/SpeedTest/untrusted-server.crt");
    // arg fills %1 with the file path as read.
    const QString production =
        QStringLiteral("EXTRA_CA_FILE is set in a production build: '%1'. Only staging builds may trust an "
                       "extra certificate authority; leave QV_EXTRA_CA_FILE empty.");
    struct Case {
        std::optional<InfoValue> file;
        std::optional<InfoValue> environment;
        std::expected<std::optional<QString>, QString> expected;
    };
    // No file, blank text or a non-text value all mean no extra authority. A given file is
    // trimmed, needs a valid environment, must be absolute and is refused in production. Only the
    // relative path case reaches the path check, and it runs in staging.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("production"), std::nullopt},
        {QStringLiteral("  "), QStringLiteral("production"), std::nullopt},
        {InfoValue{true}, QStringLiteral("production"), std::nullopt},
        // Without a file the environment is not even read.
        {std::nullopt, std::nullopt, std::nullopt},
        {QStringLiteral(" /etc/ca.pem\n"), QStringLiteral("Staging"), QStringLiteral("/etc/ca.pem")},
        {QStringLiteral("/etc/ca.pem"), QStringLiteral("production "),
         std::unexpected(production.arg(QStringLiteral("/etc/ca.pem")))},
        {QStringLiteral("/etc/ca.pem"), std::nullopt, std::unexpected(missingEnvironment)},
        {QStringLiteral("/etc/ca.pem"), QStringLiteral("prod"),
         std::unexpected(
             QStringLiteral("Invalid APP_ENVIRONMENT 'prod'. Expected 'staging' or 'production'."))},
        {QStringLiteral("ca.pem"), QStringLiteral("staging"),
         std::unexpected(QStringLiteral("EXTRA_CA_FILE must be an absolute path: 'ca.pem'"))},
    };
    // EXTRA_CA_FILE is added only when the case gives one; the environment comes from info.
    for (const Case& c : cases) {
        InMemoryInfoDictionary dictionary = info(std::nullopt, c.environment);
        if (c.file) {
            dictionary.set(QStringLiteral("EXTRA_CA_FILE"), *c.file);
        }
        EXPECT_EQ(NetworkConfig::checkedExtraCaFile(dictionary), c.expected);
    }

    InMemoryInfoDictionary staging = info(std::nullopt, QStringLiteral("staging"));
    staging.set(QStringLiteral("EXTRA_CA_FILE"), certificateFile);
    // checkedExtraCaCertificates goes further and reads the file, so a real fixture is used.
    const auto certificates = NetworkConfig::checkedExtraCaCertificates(staging);
    ASSERT_TRUE(certificates) << certificates.error().toStdString();
    EXPECT_EQ(certificates->size(), 1);

    // A private key file and a path that does not exist fail with the same message, since neither
    // yields a PEM certificate.
    for (const QString& unreadable : {QStringLiteral(QV_TEST_FIXTURES_DIR "/SpeedTest/untrusted-server.key"),
                                      QStringLiteral(QV_TEST_FIXTURES_DIR "/no-such-file.pem")}) {
        staging.set(QStringLiteral("EXTRA_CA_FILE"), unreadable);
        EXPECT_EQ(NetworkConfig::checkedExtraCaCertificates(staging),
                  std::unexpected(QStringLiteral("EXTRA_CA_FILE holds no readable PEM certificate: '") +
                                  unreadable + u'\''));
    }
    // The production rule holds even when the file is readable, giving the same message as
    // checkedExtraCaFile.
    InMemoryInfoDictionary productionBuild = info(std::nullopt, QStringLiteral("production"));
    productionBuild.set(QStringLiteral("EXTRA_CA_FILE"), certificateFile);
    EXPECT_EQ(NetworkConfig::checkedExtraCaCertificates(productionBuild),
              std::unexpected(production.arg(certificateFile)));
}
