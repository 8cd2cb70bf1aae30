#pragma once

#include <QWidget>

namespace holvane {

// The controller's online lamp: a green circle while online, a red one while offline.
class LampWidget : public QWidget {
    Q_OBJECT
public:
    explicit LampWidget(QWidget* parent);
    void setOnline(bool online);
    bool online() const { return m_online; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_online = false;
};

}  // namespace holvane
