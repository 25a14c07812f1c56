#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QLocale;
class QTranslator;

namespace qv {

// The texts the person sees, looked up by key in the application's translation table. A key
// without a text shows the key itself, so a missing text is visible rather than blank.
class MacText {
public:
    MacText() = delete;

    // The text of `key`, or the key when the table has none.
    static QString text(const char* key);

    // The text of `key` with %1 .. %9 replaced by `arguments` in order, in one pass: an argument is
    // inserted as it stands and never read again for markers, so a place name holding "%2" stays as
    // it is. A marker without an argument stays in the text. A key without a text gives the key, the
    // arguments dropped.
    static QString format(const char* key, const QStringList& arguments);

    // The file name stem of the compiled tables in the bundle's Resources ("quorvale_en.qm").
    static QString tableStem();

    // Reads the table for `locale` from `resourcesFolder`, falling back to English. Absent when no
    // table could be read.
    static std::unique_ptr<QTranslator> loadTable(const QString& resourcesFolder, const QLocale& locale);

    // At start: installs the table of the system's language from the running bundle's Resources on
    // the application object, which keeps it. Returns false (texts then show their keys) when the
    // program runs outside a bundle or no table could be read.
    static bool installFromBundle();
};

} // namespace qv
