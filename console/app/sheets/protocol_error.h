// How the console's windows show a failed request: the box "Error: " with the text of a
// console protocol status, or with what the connection said. The frame, the commands and
// the pages of the property sheets share it.
//
// UI thread only.
#pragma once

#include <cstdint>

#include <QString>

class QWidget;

// The text of a console protocol status as the box shows it: "Error: " and the status's
// text ("Unknown response." for a status the table does not hold).
QString ProtocolErrorText(uint32_t status);
// The box with ProtocolErrorText (exclamation icon, OK).
void ShowProtocolError(uint32_t status);
void ShowProtocolErrorText(const QString& text);
// The window that owns the boxes above (the main frame); none by default. The boxes forget
// it when it is destroyed.
void SetProtocolErrorOwner(QWidget* owner);
// The object name and the host id property of a host's own box that says its agent cannot
// be reached (shown beside the window, without waiting).
inline constexpr char kUnreachableBoxName[] = "unreachableMessage";
inline constexpr char kUnreachableBoxHost[] = "hostId";
// Closes the host's own boxes among the children of owner (null: the owner of the boxes
// above): a box that says the same of the host replaces them.
void CloseUnreachableBoxes(uint64_t hostId, QWidget* owner = nullptr);
