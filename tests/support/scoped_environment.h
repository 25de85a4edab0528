// An environment variable set (or removed) for one test, given back its
// former value afterwards, so that the next test sees the environment the
// test program started with.
#pragma once

#include <QByteArray>
#include <optional>
#include <QtGlobal>

class ScopedEnvironment {
public:
    // A value of nullopt removes the variable.
    ScopedEnvironment(const char* name, const std::optional<QByteArray>& value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            old_ = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (old_)
            qputenv(name_, *old_);
        else
            qunsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> old_;
};
