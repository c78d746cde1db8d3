#pragma once

// Start-up probes: report, on stdout, the monotonic time at which the main
// window was first painted, the peak resident memory and the CPU time (user
// and system) spent by then, then quit. The benchmark that spawned the probe compares those with its own clock.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>

class FirstPaintReporter : public QObject {
public:
    explicit FirstPaintReporter(QObject *watched) : m_watched(watched) { watched->installEventFilter(this); }

protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (!m_done && object == m_watched && event->type() == QEvent::Paint) {
            m_done = true;
            // After this paint has finished.
            QTimer::singleShot(0, [] {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                rusage usage{};
                getrusage(RUSAGE_SELF, &usage);
                const long long cpuUs = (long long)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                                        usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
                std::printf("%lld %ld %lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec, usage.ru_maxrss, cpuUs);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QObject *m_watched;
    bool m_done = false;
};
