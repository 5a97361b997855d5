// A program that takes the chip image's lock and stops while it holds it (Ctrl-Z in a
// debugger); killed, and so the lock let go, when it is destroyed.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pcf8563/chip_file.h"

class StoppedHolder {
public:
    explicit StoppedHolder(const std::string& image) {
        pid_ = fork();
        if (pid_ == 0) {
            sim::ImageLock lock;
            std::string error;
            if (!lock.open(image, error) || !lock.acquire(error)) _exit(1);
            raise(SIGSTOP);
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid_, &status, WUNTRACED), pid_);
        EXPECT_TRUE(WIFSTOPPED(status)) << status;
    }
    ~StoppedHolder() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    StoppedHolder(const StoppedHolder&) = delete;
    StoppedHolder& operator=(const StoppedHolder&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
