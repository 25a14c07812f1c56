/*
 * Tests how the desktop's colour-scheme preference is read from the settings portal over D-Bus and
 * turned into the application palette. FakePortal serves the portal's Settings object on a private
 * bus through FakeBusServer. It answers reads from its current scheme value and emits
 * SettingChanged when the test calls change. PortalColorScheme is started against that bus and
 * observed through preference() and its changed signal. MacAppearance is checked both live, by the
 * palette QApplication ends up with, and through its pure paletteFor helper.
 */
#include "MacMonitor/Sources/Shell/MacAppearance.h"
#include "MacMonitor/Sources/Shell/MacViewStyle.h"
#include "Platform/Linux/PortalColorScheme.h"
#include "Tests/Support/FakeBusServer.h"
#include "Tests/Support/PrivateBus.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLabel>

#include <atomic>
#include <memory>

namespace qv::test {
namespace {

using Preference = ColorScheme::Preference;

// The desktop portal's Settings interface on a private bus: answers ReadOne (or, as an older
// portal, only Read, whose value is wrapped once more) for the appearance's colour scheme, and
// announces changes with SettingChanged.
class FakePortal {
public:
    // readOne answers both ReadOne and Read; readOnly answers ReadOne with UnknownMethod, so a
    // reader must fall back to Read to get a value.
    enum class Version { readOne, readOnly };

    FakePortal(FakeBusServer& server, Version version, uint scheme)
        : m_server(server)
        , m_scheme(scheme) {
        // Only registers the handler: the portal cannot be reached by its service name until
        // publish is called, so a test can start a reader before any portal exists.
        m_server.serve(PortalColorScheme::objectPath(),
                       [this, version](const QDBusMessage& call) { return answer(call, version); });
    }

    bool publish() { return m_server.ownName(PortalColorScheme::service()); }

    void change(const QString& group, const QString& key, uint scheme) {
        // The stored scheme changes only for the colour-scheme key in the portal namespace, but
        // the signal below goes out for any group and key, so a test can send unrelated
        // SettingChanged signals that a reader must ignore.
        if (group == PortalColorScheme::settingNamespace() && key == PortalColorScheme::settingKey()) {
            m_scheme = scheme;
        }
        m_server.emitSignal(PortalColorScheme::objectPath(), PortalColorScheme::interface(),
                            QStringLiteral("SettingChanged"),
                            {group, key, QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)))});
    }

    int reads() const { return m_reads; }

private:
    // An empty result means this handler gives no reply to calls on other interfaces; a request
    // for any setting other than the colour scheme gets a NotFound error.
    std::optional<QDBusMessage> answer(const QDBusMessage& call, Version version) {
        if (call.interface() != PortalColorScheme::interface()) {
            return std::nullopt;
        }
        const auto arguments = call.arguments();
        if (arguments.value(0).toString() != PortalColorScheme::settingNamespace() ||
            arguments.value(1).toString() != PortalColorScheme::settingKey()) {
            return call.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                         QStringLiteral("no such setting"));
        }
        const QVariant value = QVariant::fromValue(m_scheme.load());
        if (call.member() == QStringLiteral("ReadOne") && version == Version::readOne) {
            ++m_reads;
            return call.createReply(QVariant::fromValue(QDBusVariant(value)));
        }
        // Read's value comes wrapped in two variants, which the reader has to unwrap before it
        // finds the number.
        if (call.member() == QStringLiteral("Read")) {
            ++m_reads;
            return call.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value)))));
        }
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                     QStringLiteral("no such method"));
    }

    FakeBusServer& m_server;
    std::atomic<uint> m_scheme;
    std::atomic<int> m_reads{0};
};

TEST(PortalColorScheme, ValuesStandForNoneDarkAndLight) {
    EXPECT_EQ(PortalColorScheme::fromValue(QVariant::fromValue(0u)), Preference::none);
    EXPECT_EQ(PortalColorScheme::fromValue(QVariant::fromValue(1u)), Preference::dark);
    EXPECT_EQ(PortalColorScheme::fromValue(QVariant::fromValue(2u)), Preference::light);
    // Any number other than 0, 1 or 2, and any value that is not a number, falls back to none.
    EXPECT_EQ(PortalColorScheme::fromValue(QVariant::fromValue(7u)), Preference::none);
    EXPECT_EQ(PortalColorScheme::fromValue(QVariant(QStringLiteral("dark"))), Preference::none);
    // Nested QDBusVariant wrappers, as Read returns them, are unwrapped before the number is read.
    EXPECT_EQ(PortalColorScheme::fromValue(QVariant::fromValue(
                  QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))))),
              Preference::dark);
}

TEST(PortalColorScheme, ReadsWithoutWaitingAndFollowsChanges) {
    for (const auto version : {FakePortal::Version::readOne, FakePortal::Version::readOnly}) {
        SCOPED_TRACE(version == FakePortal::Version::readOne ? "ReadOne" : "Read only");
        auto bus = PrivateBus::start();
        QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
        FakeBusServer server((*bus)->address());
        FakePortal portal(server, version, 1);
        ASSERT_TRUE(portal.publish());

        PortalColorScheme scheme((*bus)->connect());
        int changes = 0;
        QObject::connect(&scheme, &ColorScheme::changed, &scheme, [&] { ++changes; });
        scheme.start();
        EXPECT_EQ(scheme.preference(), Preference::none) << "the answer comes later, through the loop";
        ASSERT_TRUE(spinUntil([&] { return scheme.preference() == Preference::dark; }));
        // changes counts each move of the preference: 1 here for none to dark, 2 after light, 3
        // after the return to none; the two unrelated signals in between must not add to it.
        EXPECT_EQ(changes, 1);

        portal.change(PortalColorScheme::settingNamespace(), PortalColorScheme::settingKey(), 2);
        ASSERT_TRUE(spinUntil([&] { return scheme.preference() == Preference::light; }));
        // Other settings are not the colour scheme.
        portal.change(PortalColorScheme::settingNamespace(), QStringLiteral("accent-color"), 1);
        portal.change(QStringLiteral("org.gnome.desktop.interface"), PortalColorScheme::settingKey(), 1);
        portal.change(PortalColorScheme::settingNamespace(), PortalColorScheme::settingKey(), 0);
        ASSERT_TRUE(spinUntil([&] { return scheme.preference() == Preference::none; }));
        EXPECT_EQ(changes, 3);
    }
}

TEST(PortalColorScheme, WithoutAPortalThereIsNoPreferenceUntilOneStarts) {
    auto bus = PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    FakeBusServer server((*bus)->address());
    FakePortal portal(server, FakePortal::Version::readOne, 1);

    PortalColorScheme scheme((*bus)->connect());
    scheme.start();
    // The handler is registered but the service name is not owned, so no call is answered and the
    // preference stays none for the whole 200 ms.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(scheme.preference(), Preference::none);

    // The portal starts later (or restarts): read again.
    ASSERT_TRUE(portal.publish());
    // This passes only if the reader notices the name appearing and reads again without another
    // start call.
    EXPECT_TRUE(spinUntil([&] { return scheme.preference() == Preference::dark; }));

    // No session bus at all: nothing to ask, nothing waits.
    PortalColorScheme unconnected(QDBusConnection(QStringLiteral("qv-no-such-bus")));
    unconnected.start();
    EXPECT_EQ(unconnected.preference(), Preference::none);
}

TEST(MacAppearance, ThePaletteFollowsTheDesktopThroughThePortal) {
    auto bus = PrivateBus::start();
    QV_SKIP_WITHOUT_PRIVATE_BUS(bus);
    FakeBusServer server((*bus)->address());
    FakePortal portal(server, FakePortal::Version::readOne, 1);
    ASSERT_TRUE(portal.publish());

    const QPalette platform = QApplication::palette();
    ASSERT_FALSE(MacAppearance::isDark(platform)) << "the offscreen platform starts light";
    // The secondary label's text colour under the light palette, kept to compare once the palette
    // turns dark.
    QLabel note(QStringLiteral("secondary"));
    MacViewStyle::setSecondary(&note);
    const QColor lightNote = note.palette().color(QPalette::WindowText);

    {
        // The appearance lives in this block, so it is destroyed before the platform palette is
        // restored below.
        MacAppearance appearance(std::make_shared<PortalColorScheme>((*bus)->connect()));
        appearance.start();
        // The palette is set application-wide, so the test polls QApplication::palette rather than
        // asking the appearance.
        ASSERT_TRUE(spinUntil([] { return MacAppearance::isDark(QApplication::palette()); }));
        EXPECT_EQ(QApplication::palette().color(QPalette::Window),
                  MacAppearance::darkPalette().color(QPalette::Window));
        // Texts drawn in the secondary style turn light on the dark windows.
        const QColor darkNote = note.palette().color(QPalette::WindowText);
        EXPECT_GT(darkNote.lightness(), 128) << darkNote.name(QColor::HexArgb).toStdString();
        EXPECT_NE(darkNote, lightNote);

        portal.change(PortalColorScheme::settingNamespace(), PortalColorScheme::settingKey(), 2);
        ASSERT_TRUE(spinUntil([] { return !MacAppearance::isDark(QApplication::palette()); }));
        EXPECT_EQ(QApplication::palette(), platform) << "light is the platform's own palette";
        EXPECT_EQ(note.palette().color(QPalette::WindowText), lightNote);

        // No preference: the platform's own palette.
        portal.change(PortalColorScheme::settingNamespace(), PortalColorScheme::settingKey(), 1);
        // Going to dark first makes the move to 0 an observable change back to the light platform
        // palette.
        ASSERT_TRUE(spinUntil([] { return MacAppearance::isDark(QApplication::palette()); }));
        portal.change(PortalColorScheme::settingNamespace(), PortalColorScheme::settingKey(), 0);
        ASSERT_TRUE(spinUntil([] { return !MacAppearance::isDark(QApplication::palette()); }));
    }
    // QApplication's palette is process-wide, so later tests in the same run would otherwise start
    // from whatever this test left.
    QApplication::setPalette(platform);
}

TEST(MacAppearance, APlatformPaletteThatAlreadyMatchesIsKept) {
    const QPalette light = MacAppearance::lightPalette();
    const QPalette dark = MacAppearance::darkPalette();
    EXPECT_FALSE(MacAppearance::isDark(light));
    EXPECT_TRUE(MacAppearance::isDark(dark));
    // paletteFor returns the platform palette itself when there is no preference or when it
    // already matches the preference, and substitutes the other palette only on a mismatch.
    EXPECT_EQ(MacAppearance::paletteFor(Preference::none, dark), dark);
    EXPECT_EQ(MacAppearance::paletteFor(Preference::dark, dark), dark);
    EXPECT_FALSE(MacAppearance::isDark(MacAppearance::paletteFor(Preference::light, dark)));
    EXPECT_EQ(MacAppearance::paletteFor(Preference::light, light), light);
    EXPECT_TRUE(MacAppearance::isDark(MacAppearance::paletteFor(Preference::dark, light)));
    // Text stays readable on the dark windows.
    EXPECT_GT(dark.color(QPalette::WindowText).lightness() - dark.color(QPalette::Window).lightness(), 150);
    EXPECT_GT(dark.color(QPalette::Text).lightness() - dark.color(QPalette::Base).lightness(), 150);
}

} // namespace
} // namespace qv::test
