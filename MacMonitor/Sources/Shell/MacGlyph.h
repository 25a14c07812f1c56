#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

namespace qv {

// A small monochrome symbol drawn with the painter, so it looks the same everywhere (no icon theme
// needed). Known names: "arrow.up.right", "checkmark", "exclamationmark.triangle.fill", "house",
// "iphone", "moon.zzz", "network", "power"; an unknown name draws nothing. Drawn in the palette's
// accent colour unless given another. Decorative: hidden from assistive technologies.
class MacGlyph : public QWidget {
public:
    enum class Weight { regular, semibold, bold };

    MacGlyph(QString name, int pixelSize, Weight weight = Weight::regular, QWidget* parent = nullptr);

    const QString& name() const { return m_name; }
    int pixelSize() const { return m_pixelSize; }
    void setColor(QColor color);
    QColor color() const;

    static bool isKnown(const QString& name);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_pixelSize;
    Weight m_weight;
    std::optional<QColor> m_color;
};

} // namespace qv
