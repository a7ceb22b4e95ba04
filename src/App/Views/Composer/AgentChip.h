#pragma once
// One agent's chip in the draft controls: the agent's name, then a key cap
// with the key that chooses it ("Ctrl+2"), on a faint capsule while it is the
// chosen agent. The capsule comes and goes with Motion::select; the capsule is
// what takes clicks. Clicks do not take the keyboard focus from the composer.
//
// Main thread. Owned by its DraftControls, which connects clicked() and binds
// the key of the chip's position.

#include "LindricCore/Records.h"

#include <QAbstractButton>

class QVariantAnimation;

namespace lindric {

class ElidedLabel;
class KeyCap;

class AgentChip : public QAbstractButton {
    Q_OBJECT
public:
    AgentChip(AgentKind agent, const QString &key, QWidget *parent = nullptr);

    AgentKind agent() const { return m_agent; }
    // The name, the accessible name and the tooltip follow the agent.
    void setAgent(AgentKind agent);
    // The key's text as the interface writes it (the chip's position decides it).
    QString key() const;

    bool isChosen() const { return m_chosen; }
    // Sets the name in bodyStrong (chosen) or body, and moves the capsule in
    // or out: with Motion::select while the chip is on screen, at once otherwise.
    void setChosen(bool chosen);

    // The name elides only when the bar is too short for every chip whole.
    ElidedLabel *nameLabel() const { return m_name; }
    // The least width the chip gives way to: whole when chosen, else with its
    // name cut to a few characters.
    int leastWidth() const;
    static constexpr int leastNameCharacters = 3;
    KeyCap *keyCap() const { return m_keyCap; }
    // The capsule's opacity as drawn now, 0 (absent) to 1 (chosen).
    double capsuleOpacity() const { return m_capsule; }
    // The capsule's transition, for tests that step through it.
    QVariantAnimation *capsuleAnimation() const { return m_animation; }

    // The chip's height and the label's padding on each side.
    static constexpr int height = 28;
    static constexpr int leadingPadding = 8;
    static constexpr int trailingPadding = 4;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    AgentKind m_agent;
    bool m_chosen = false;
    double m_capsule = 0;
    ElidedLabel *m_name;
    KeyCap *m_keyCap;
    QVariantAnimation *m_animation;
};

} // namespace lindric
