/*
 * Looks up the texts the person sees by id through Qt's translation system, and loads the compiled
 * table for the system language from the bundle's Resources. Both `text` and `format` rely on
 * `qtTrId` giving back the id itself when no table holds it, so they only show translated words
 * once `installFromBundle` has put a table on the application.
 */
#include "MacMonitor/Sources/Display/MacText.h"

#include "Platform/MainBundle.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace qv {

QString MacText::text(const char* key) {
    return qtTrId(key);
}

QString MacText::format(const char* key, const QStringList& arguments) {
    const QString pattern = qtTrId(key);
    // No text for the key: the key is returned as the visible marker, and the arguments are
    // dropped.
    if (pattern == QLatin1String(key)) {
        return pattern;
    }
    QString result;
    result.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // Example: pattern "%1 at %2" with arguments {"Home", "9:00"} gives "Home at 9:00". A '%'
        // as the last character, or before anything but 1..9 (such as "%0"), is copied as it
        // stands.
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(i + 1);
            if (next >= u'1' && next <= u'9') {
                // '1' maps to index 0, '9' to index 8.
                const qsizetype index = next.unicode() - u'1';
                // A marker past the end of the list, such as "%3" with two arguments, falls
                // through, and both its characters are copied one by one.
                if (index < arguments.size()) {
                    result += arguments.at(index);
                    ++i;
                    continue;
                }
            }
        }
        result += c;
    }
    return result;
}

QString MacText::tableStem() {
    return QStringLiteral("quorvale");
}

std::unique_ptr<QTranslator> MacText::loadTable(const QString& resourcesFolder, const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>();
    // Qt tries the locale's languages in order, joining the stem and language with "_", for
    // example "_de_DE" and then "_de".
    if (translator->load(locale, tableStem(), QStringLiteral("_"), resourcesFolder)) {
        return translator;
    }
    if (translator->load(tableStem() + QStringLiteral("_en"), resourcesFolder)) {
        return translator;
    }
    return nullptr;
}

bool MacText::installFromBundle() {
    auto* application = QCoreApplication::instance();
    const auto bundle = MainBundle::path();
    if (!application || !bundle) {
        return false;
    }
    auto translator = loadTable(*bundle + QStringLiteral("/Contents/Resources"), QLocale::system());
    if (!translator) {
        return false;
    }
    // The application object becomes the owner and deletes the table; `release` gives up the
    // unique_ptr's ownership only after the parent is set.
    translator->setParent(application);
    return QCoreApplication::installTranslator(translator.release());
}

} // namespace qv
