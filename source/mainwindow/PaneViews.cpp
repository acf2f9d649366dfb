/*
 * Builds the framed base widget of the panes and, on top of it, the message log, where ShowStatus
 * appends to a read-only text box and Lines reads the text back without its empty lines.
 */
#include "mainwindow/PaneViews.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

CPaneView::CPaneView(const char* objectName, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QString::fromLatin1(objectName));
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    // An explicit minimum overrides the one the layout would ask for, so a pane can shrink to
    // almost nothing.
    setMinimumSize(1, 1);
}

CStatusView::CStatusView(QWidget* parent)
    : CPaneView("CStatusView", parent)
    , m_pLog(new QPlainTextEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pLog->setReadOnly(true);
    m_pLog->setFrameStyle(QFrame::NoFrame);
    // Beyond 10000 blocks Qt drops the oldest ones, which bounds the log.
    m_pLog->setMaximumBlockCount(10000);
    layout->addWidget(m_pLog);
}

void CStatusView::ShowStatus(const std::string& text, int logType)
{
    static const char* const kPrefixes[] = {"Status:", "Error:", "Command:", "Response:", "Trace:",
                                            "Listing:", "Warning:", "Info:", "Verbose:"};
    const char* prefix = logType >= 0 && logType < 9 ? kPrefixes[logType] : "";
    // Both values go through one arg call, so a "%1" inside the message itself is not replaced.
    m_pLog->appendPlainText(QStringLiteral("%1\t%2").arg(QString::fromLatin1(prefix), QString::fromStdString(text)));
}

QStringList CStatusView::Lines() const
{
    return m_pLog->toPlainText().split('\n', Qt::SkipEmptyParts);
}
