// A window for a screen made without the main window: the GUI thread is the application's (a
// call from another thread waits until the GUI thread has run it); the rest shows nothing, and
// the road's settings are its own (no code folder remembered, English).
#pragma once
#include <QCoreApplication>
#include <QThread>

#include <functional>

#include "appstate/apphostwindow.h"
#include "platform/uiservices_qt.h"

namespace zeltest {

struct GuiThreadWindow final : zel::GuiThreadHost {
  zel::DoNothingWindow rest;

  zel::ScreenWindow Parts() { return {*this, rest, rest, rest.settings}; }

  void RunOnGuiThread(const std::function<void()>& fn) override { zel::RunOnGuiThread(fn); }
  bool OnGuiThread() const override {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
  }
  void ProcessMessagesNow() override { QCoreApplication::processEvents(); }
  void RunOffGuiThread(const std::function<void()>& fn) override { zel::RunOffGuiThread(fn); }
};

}  // namespace zeltest
