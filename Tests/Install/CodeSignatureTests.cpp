/*
 * Tests the code-signature checks against a real signed bundle. The fixture builds a bundle with
 * an awkwardly named file, a relative symlink and an empty folder. It signs the bundle with a
 * freshly made key and keeps a requirement that matches that signing. Each test then alters the
 * bundle or the requirement and compares the Status that CodeSignature::check or checkListing
 * fails with. The fixture's check helper maps success to nullopt, so each expectation reads as
 * either "passes" or one exact failure status.
 */
#include "Platform/CodeSignature.h"
#include "Tests/Support/BundleFixture.h"
#include "Tests/Support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

using Status = CodeSignature::Status;

class SignedBundle : public ::testing::Test {
protected:
    // SetUp runs again inside the many-cases test, so every step must work over an existing
    // temporary root; each run makes a new key and a requirement to match it.
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        bundle = m_root.path() + QStringLiteral("/Quorvale Internet Monitor.app");
        ASSERT_TRUE(
            test::makeBundle(bundle, QStringLiteral("com.Quorvale.Orlenta.MacMonitor"), QStringLiteral("5")));
        // The quotes, apostrophe and newline in this name make the signer and checker handle names
        // that need escaping.
        ASSERT_TRUE(
            test::writeFile(bundle + QStringLiteral("/Contents/Resources/a \"b\" 'c'\nd.txt"), "odd"));
        // The link is relative and points at the bundle's own marker.txt; the signature lists it,
        // so a link that stays unchanged passes.
        ASSERT_EQ(
            ::symlink("marker.txt",
                      QFile::encodeName(bundle + QStringLiteral("/Contents/Resources/link")).constData()),
            0);
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/Empty")));
        const auto key = CodeSignature::makePrivateKey();
        ASSERT_TRUE(key.has_value());
        privateKey = *key;
        // The requirement uses the same identifier and team passed to sign, plus the public half
        // of the signing key, so the untouched bundle matches it exactly.
        requirement = {QStringLiteral("com.Quorvale.Orlenta.MacMonitor"), QStringLiteral("TEAM1"),
                       *CodeSignature::publicKey(privateKey)};
        ASSERT_TRUE(
            CodeSignature::sign(bundle, requirement.identifier, requirement.teamIdentifier, privateKey));
    }

    // Turns a successful check into nullopt and a failed one into its Status, so a test compares
    // the result with a single value.
    std::optional<Status> check(const CodeRequirement& with) const {
        const auto checked = CodeSignature::check(bundle, with);
        return checked ? std::nullopt : std::optional(checked.error().status);
    }

    // Owns the temporary folder; the bundle and everything the tests add lie below it and go away
    // with the fixture.
    QTemporaryDir m_root;
    QString bundle;
    QByteArray privateKey;
    CodeRequirement requirement;
};

TEST_F(SignedBundle, VerifiesAsSignedWithListedLinksAndAwkwardNames) {
    EXPECT_EQ(check(requirement), std::nullopt);
}

TEST_F(SignedBundle, AnyChangeToTheBundleFailsTheCheck) {
    // Each case's change returns whether the alteration itself worked, so a broken setup fails the
    // ASSERT and is not mistaken for a check result.
    const auto path = [this](const char* relative) { return bundle + u'/' + QString::fromUtf8(relative); };
    const auto native = [&](const char* relative) { return QFile::encodeName(path(relative)); };
    const struct {
        const char* name;
        std::function<bool()> change;
        Status status;
    } cases[] = {
        {"file added", [&] { return test::writeFile(path("Contents/Resources/extra.txt"), "x"); },
         Status::fileAdded},
        {"file added to the signature folder",
         [&] { return test::writeFile(path("Contents/_CodeSignature/extra"), "x"); }, Status::fileAdded},
        {"file changed", [&] { return test::writeFile(path("Contents/Resources/marker.txt"), "evil"); },
         Status::fileChanged},
        {"awkward name changed",
         [&] { return test::writeFile(path("Contents/Resources/a \"b\" 'c'\nd.txt"), "evil"); },
         Status::fileChanged},
        {"file made executable", [&] { return ::chmod(native("Contents/Resources/marker.txt"), 0755) == 0; },
         Status::fileChanged},
        {"file removed", [&] { return QFile::remove(path("Contents/Resources/marker.txt")); },
         Status::fileMissing},
        {"symlink added", [&] { return ::symlink("/etc/passwd", native("Contents/Resources/passwd")) == 0; },
         Status::linkRefused},
        {"file swapped for a symlink",
         [&] {
             // && stops after a failed remove, so the symlink is only made where the file was
             // taken away.
             return QFile::remove(path("Contents/Resources/marker.txt")) &&
                    ::symlink("/etc/hostname", native("Contents/Resources/marker.txt")) == 0;
         },
         Status::linkRefused},
        {"symlink pointed elsewhere",
         [&] {
             return QFile::remove(path("Contents/Resources/link")) &&
                    ::symlink("/etc/passwd", native("Contents/Resources/link")) == 0;
         },
         Status::linkRefused},
        {"pipe added", [&] { return ::mkfifo(native("Contents/Resources/pipe"), 0600) == 0; },
         Status::unsupportedItem},
        {"empty folder added", [&] { return QDir().mkpath(path("Contents/Resources/More")); },
         Status::fileAdded},
        {"empty folder removed", [&] { return QDir().rmdir(path("Contents/Empty")); }, Status::fileMissing},
        {"folder swapped for a file",
         [&] { return QDir().rmdir(path("Contents/Empty")) && test::writeFile(path("Contents/Empty"), ""); },
         Status::fileChanged},
        {"folder swapped for a link",
         [&] {
             return QDir().rmdir(path("Contents/Empty")) && ::symlink("/tmp", native("Contents/Empty")) == 0;
         },
         Status::linkRefused},
        {"file swapped for a folder",
         [&] {
             return QFile::remove(path("Contents/Resources/marker.txt")) &&
                    QDir().mkpath(path("Contents/Resources/marker.txt"));
         },
         Status::fileChanged},
        {"manifest edited",
         [&] {
             // Appending one byte leaves the listing untouched but breaks the signature over the
             // manifest; write must report exactly 1 byte.
             QFile manifest(CodeSignature::manifestPath(bundle));
             return manifest.open(QIODevice::Append) && manifest.write(" ") == 1;
         },
         Status::badSignature},
        {"signature removed", [&] { return QFile::remove(CodeSignature::signaturePath(bundle)); },
         Status::notSigned},
        {"re-signed with another key",
         [&] {
             // The signature is well-formed but made with a key other than the requirement's
             // anchor, so the check reports badSignature rather than notSigned.
             return CodeSignature::sign(bundle, requirement.identifier, requirement.teamIdentifier,
                                        *CodeSignature::makePrivateKey())
                 .has_value();
         },
         Status::badSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the bundle and rebuilds it so each case starts from a fresh, validly signed copy;
        // otherwise changes would pile up across cases.
        ASSERT_TRUE(QDir(bundle).removeRecursively());
        SetUp();
        ASSERT_TRUE(c.change());
        EXPECT_EQ(check(requirement), c.status);
    }
}

// The listing check reads no file's contents: a changed resource of the same size passes it (the
// whole check catches it); anything the listing shows fails it.
TEST_F(SignedBundle, ListingCheckCatchesAllButSameSizeContentChanges) {
    const auto listingCheck = [&]() -> std::optional<Status> {
        const auto checked = CodeSignature::checkListing(bundle, requirement);
        return checked ? std::nullopt : std::optional(checked.error().status);
    };
    const QString marker = bundle + QStringLiteral("/Contents/Resources/marker.txt");
    EXPECT_EQ(listingCheck(), std::nullopt);
    // "MARKER" has the same 6 bytes as the original "marker", so the size shown in the listing
    // stays the same and only the full check notices the change.
    ASSERT_TRUE(test::writeFile(marker, "MARKER"));
    EXPECT_EQ(listingCheck(), std::nullopt);
    EXPECT_EQ(check(requirement), Status::fileChanged);

    // At 15 bytes the size differs from the listed one, so the listing alone fails.
    ASSERT_TRUE(test::writeFile(marker, "a longer marker"));
    EXPECT_EQ(listingCheck(), Status::fileChanged);
    // Restores the original content before each later step, so each step tests only its own
    // change.
    ASSERT_TRUE(test::writeFile(marker, "marker"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/More")));
    EXPECT_EQ(listingCheck(), Status::fileAdded);
    ASSERT_TRUE(QDir().rmdir(bundle + QStringLiteral("/Contents/Resources/More")));
    // The mode is part of the listing, so making the file executable fails without reading it;
    // 0644 puts the mode back before the next step.
    ASSERT_EQ(::chmod(QFile::encodeName(marker).constData(), 0755), 0);
    EXPECT_EQ(listingCheck(), Status::fileChanged);
    ASSERT_EQ(::chmod(QFile::encodeName(marker).constData(), 0644), 0);
    ASSERT_TRUE(QFile::remove(CodeSignature::signaturePath(bundle)));
    EXPECT_EQ(listingCheck(), Status::notSigned);
}

TEST_F(SignedBundle, RequirementMustMatch) {
    CodeRequirement otherIdentifier = requirement;
    otherIdentifier.identifier = QStringLiteral("com.example.Other");
    EXPECT_EQ(check(otherIdentifier), Status::wrongIdentifier);
    CodeRequirement otherTeam = requirement;
    otherTeam.teamIdentifier = QStringLiteral("TEAM2");
    EXPECT_EQ(check(otherTeam), Status::wrongTeam);
    CodeRequirement otherAnchor = requirement;
    // A different anchor key shows up as badSignature, not as a separate status.
    otherAnchor.anchorPublicKey = *CodeSignature::publicKey(*CodeSignature::makePrivateKey());
    EXPECT_EQ(check(otherAnchor), Status::badSignature);
    CodeRequirement noKey = requirement;
    // Dropping the key's last byte makes it malformed, which is rejected as badRequirement before
    // any signature is compared.
    noKey.anchorPublicKey.chop(1);
    EXPECT_EQ(check(noKey), Status::badRequirement);
    // error() is read directly, so this expects the check on a missing path to fail.
    EXPECT_EQ(CodeSignature::check(bundle + QStringLiteral("/missing"), requirement).error().status,
              Status::unreadable);
}

} // namespace
} // namespace qv
