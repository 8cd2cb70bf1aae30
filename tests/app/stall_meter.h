#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace holvane::test {

// Measures how long the event loop stands still: a 5 ms timer notes the longest gap between
// its beats while the meter lives.
class StallMeter {
public:
    StallMeter() {
        m_clock.start();
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_beat.start(5);
    }
    // Milliseconds since the meter started.
    qint64 elapsed() const { return m_clock.elapsed(); }
    // The longest stall so far, in milliseconds.
    qint64 longest() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_beat;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

}  // namespace holvane::test
