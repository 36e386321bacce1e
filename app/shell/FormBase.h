// TfrmBase: the root of every form of the program. A form is made with
// TfrmBase::Create<T>(...), which runs the constructor (widgets only) and
// then FormCreate, so the virtual hooks it calls reach the subclass.
//
// Closing a form asks FormCloseQuery; when that allows it, FormClose runs,
// and a form whose FFreeOnClose is set (the default after FormCreate) runs
// FormDestroy and is deleted once control returns to the event loop. An
// owner that deletes a form outright should call Release() instead, so
// FormDestroy still reaches the subclass.
#pragma once

#include <QMainWindow>
#include <QString>

#include <utility>

class QTreeView;

class TfrmBase : public QMainWindow {
 public:
  template <class T, class... Args>
  static T* Create(Args&&... args) {
    T* form = new T(std::forward<Args>(args)...);
    try {
      form->FormCreate();
    } catch (...) {
      // A create handler that fails leaves no half-made form behind.
      delete form;
      throw;
    }
    return form;
  }

  // `className` names the form class (the registry sub-key of its layout).
  explicit TfrmBase(QWidget* parent = nullptr, const QString& className = QStringLiteral("TfrmBase"));
  ~TfrmBase() override;

  const QString& ClassName() const { return FClassName; }

  // Runs FormDestroy (once) and deletes the form later.
  void Release();

  // Virtual hooks, in their order.
  virtual void SetupToolbar() {}       // called by FormCreate
  virtual void BeforeFormDestroy() {}  // called by FormDestroy
  // Expands or collapses every node of `view` with the wait cursor and the
  // view's painting held; a collapse that hides the current node moves the
  // current node to its top-level ancestor (which reports the change); the
  // current node is then scrolled to the top. Nothing without a view.
  virtual void ExpandTree(QTreeView* view, bool expand);

  // Form events.
  virtual void FormCreate();
  virtual void FormShow() {}
  virtual bool FormCloseQuery() { return true; }
  // `freeForm` comes in false; set it to free the form after the close.
  virtual void FormClose(bool& freeForm);
  virtual void FormDestroy();

  bool FFreeOnClose = false;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString FClassName;
  bool FDestroyRun = false;
};
