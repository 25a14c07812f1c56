#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTranslator>

namespace qv::test {

// A translation table for tests of texts with arguments: each key it knows reads as the key followed
// by its markers, "status.all_good(%1|%2)", so a formatted text shows which argument went where and
// that none is missing or extra. Keys it does not know stay missing (the text is the key). Installed
// on the application for as long as it lives.
class ArgumentTextTable : public QTranslator {
public:
    // Each key with the number of arguments its text takes.
    explicit ArgumentTextTable(QHash<QString, int> argumentCounts)
        : m_argumentCounts(std::move(argumentCounts)) {
        QCoreApplication::installTranslator(this);
    }
    ~ArgumentTextTable() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override {
        Q_UNUSED(context);
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        const QString key = QString::fromUtf8(sourceText);
        const auto found = m_argumentCounts.constFind(key);
        if (found == m_argumentCounts.constEnd()) {
            return {};
        }
        QStringList markers;
        for (int i = 1; i <= *found; ++i) {
            markers.append(u'%' + QString::number(i));
        }
        return key + u'(' + markers.join(u'|') + u')';
    }

private:
    QHash<QString, int> m_argumentCounts;
};

} // namespace qv::test
