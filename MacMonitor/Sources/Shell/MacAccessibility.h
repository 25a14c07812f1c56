#pragma once

class QWidget;

namespace qv {

// What assistive technologies are told about a widget beyond what Qt tells them by itself. Mark a
// widget before it is first shown (the accessibility tree is built lazily and then cached).
namespace MacAccessibility {

// Read out as a heading: its name is its accessible name, else its text.
void markHeading(QWidget* widget);
// Left out: a decorative image that has nothing to say.
void markHidden(QWidget* widget);
// Read out as one element: its name is its accessible name, else the texts of the labels inside it
// that are shown, in order. Its children are not offered one by one.
void markCombined(QWidget* widget);

} // namespace MacAccessibility

} // namespace qv
