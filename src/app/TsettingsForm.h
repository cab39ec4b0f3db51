#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/TKartListModel.h"
#include "app/TProgramPreferences.h"
#include "scoreboard/TBoardPicture.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;

namespace zz {

class TDataExchangeThread;
class TDataProcessor;
class TControlServer;
class TDatabaseProvider;
class TScoreboardExchangeThread;
class TScoreboardPlugin;
class TSessionManager;

// What the settings window changes in the running system. Every pointer may
// be null (that part is then left alone) and must outlive the window.
struct TSettingsLinks {
  TDatabaseProvider* provider = nullptr;
  TDataExchangeThread* decoderLink = nullptr;
  TDataProcessor* processor = nullptr;
  TSessionManager* sessionManager = nullptr;
  TScoreboardExchangeThread* boardLink = nullptr;
  TScoreboardPlugin* plugin = nullptr;  // loaded or not
  TControlServer* controlServer = nullptr;  // takes the allowed remote addresses
  // After a save (also one stopped by a conversion error): the preferences
  // as stored now; the main window takes the fields the window owns
  // (copySettingsFields).
  std::function<void(const TProgramPreferences&)> preferencesSaved;
  // The kart register changed: the main window rebuilds its next-session
  // list (and the remote control's kart numbers).
  std::function<void()> kartsChanged;
};

// The window "Администрирование": the kart register (tab "Техника"), the
// program settings (tab "Настройки программы") and the board's idle display
// (tab "Дополнительно"). The operator reaches it through askAdminPassword().
//
// UI thread only. The database, the decoder link, the processor, the
// session manager and the plug-in are used through their own thread-safe
// operations.
class TsettingsForm : public QWidget, private TKartListModel::Owner {
  Q_OBJECT

 public:
  explicit TsettingsForm(TSettingsLinks links, QWidget* parent = nullptr);
  ~TsettingsForm() override;

  // The administrator password prompt ("Введите пароль"). True only when
  // the typed password is the administrator's; false on Cancel, a mismatch
  // ("Неверный пароль") or without a database. While the administrator has
  // no password yet, the operator sets the first one instead (masked, with
  // a confirmation), and true means it was set.
  bool askAdminPassword();

  // Reloads the kart list (id order), shows the stored settings, clears the
  // transponder filter choice and shows the window.
  void showSettings();

  // "Сохранить\r\nнастройки": stores and applies every setting in the fixed
  // order. 0 when all were stored; -1 when a field that must be an integer
  // (or an address) is not (the operator was told; what was stored before
  // it stays, and that field keeps its stored value).
  int saveSettings();

  // "Сменить пароль"; every message is shown modally.
  void changePassword();

  // "Переключить" of the decoder and of the board (after the question).
  void switchDecoderNetwork();
  void switchBoardNetwork();

  // "Обновить ПО\r\nтабло": the boot command to the decoder link, then to
  // the scoreboard link, and the plug-in's boot.
  void bootBoard();

  // Tab "Техника".
  void addKart();
  void deleteSelectedKart();
  // The decoder reported new transponder data: repaint while shown.
  void transpondersChanged();

  // The idle display of the board: read from and stored to the
  // preferences. Only what was changed in the window since the load (or
  // the last store) is stored, so a stored value the window could not show
  // (a picture file missing at the start) is kept. saveIdleSettings()
  // returns 0, or -1 when a value was not stored (too long for the table,
  // or the database refused it): the operator was told, or with
  // `tellOperator` false stderr was, and it stays to be stored next time.
  void loadIdleSettings();
  int saveIdleSettings(bool tellOperator = true);
  // Closes the window as the program ends: stores what changed, telling
  // nothing in boxes.
  void closeAtExit();
  // "Тест": shows the chosen idle content once through the plug-in.
  void testIdleDisplay();
  // Loads a BMP picture for the idle display; 0 / -1.
  int loadIdlePicture(const QString& path);

  // The settings fields this window owns, from `saved` into `target`.
  static void copySettingsFields(const TProgramPreferences& saved, TProgramPreferences& target);

  // The idle display's stored form of a text: lines joined by CR LF.
  static std::string idleTextToStored(const QString& text);
  static QString idleTextFromStored(const std::string& stored);

  QTableView* kartView() const { return kartView_; }
  QTabWidget* tabs() const { return tabs_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // TKartListModel::Owner.
  int kartRowCount() override;
  std::string kartCell(int row, int column) override;
  void kartCellEdited(int row, int column, const std::string& text) override;

  QWidget* buildKartTab();
  QWidget* buildProgramTab();
  QWidget* buildIdleTab();
  void showPreferences();
  void enableIdleControls();
  void showIdlePicture();
  void kartsChanged();

  // Stores one preference; true when stored. A value the table cannot hold,
  // or a statement that fails, shows a message naming the field `label`
  // (the key when null) and gives false.
  bool store(const char* key, const std::string& value, const char* label = nullptr);
  // The idle keys and their values as the tab shows them now.
  std::map<std::string, std::string> idleValues() const;
  // The integer in `field`; shows the conversion error and returns nothing
  // when it is none.
  std::optional<int32_t> integerOf(QLineEdit* field, const char* label);
  // Shows the conversion error of an address field and selects its text.
  void refuseField(QLineEdit* field, const char* message, const char* label);
  void showError(const QString& text);
  void showInformation(const QString& text, const QString& caption);
  bool askYesNo(const QString& text, const QString& caption, bool warning);
  void emptyPasswordFields();

  TSettingsLinks links_;
  TProgramPreferences prefs_;  // as stored; sent back after a save
  TKartListModel* kartModel_ = nullptr;
  TBoardPicture idlePicture_;  // the idle display's picture, black and white
  std::string idlePicturePath_;  // as stored, also when its file could not be read
  std::map<std::string, std::string> idleStored_;  // idle values as last loaded or stored
  bool quietClose_ = false;  // closeAtExit(): no boxes

  QTabWidget* tabs_ = nullptr;
  QTableView* kartView_ = nullptr;
  // "Настройки программы".
  QLineEdit* eClubName_ = nullptr;
  QLineEdit* eClubContacts_ = nullptr;
  QComboBox* cbOrientation_ = nullptr;
  QLineEdit* ePassCurrent_ = nullptr;
  QLineEdit* ePassNew_ = nullptr;
  QLineEdit* ePassConfirm_ = nullptr;
  QLineEdit* eMinLapTime_ = nullptr;
  QComboBox* cbDecimals_ = nullptr;
  QDateEdit* deBestTimeStart_ = nullptr;
  QLineEdit* eRemoteNumber_ = nullptr;
  QCheckBox* cbAutoStart_ = nullptr;
  QLineEdit* eAutoStartTimeout_ = nullptr;
  QCheckBox* cbNoLastPass_ = nullptr;
  QLineEdit* eCloseTimeout_ = nullptr;
  QComboBox* cbLoopFilter_ = nullptr;
  QLineEdit* eDecoderNumber_ = nullptr;
  QLineEdit* eWebPort_ = nullptr;  // web_port: the live-timing page
  QLineEdit* eRemoteAllowed_ = nullptr;   // remote addresses and ranges; empty = any
  QLineEdit* eAccessPoint_ = nullptr;     // the decoder access point's IPv4 address
  QComboBox* cbAmbPort_ = nullptr;
  QComboBox* cbAmbBaud_ = nullptr;
  QComboBox* cbBoardPort_ = nullptr;
  QComboBox* cbBoardBaud_ = nullptr;
  QCheckBox* cbDarktronics_ = nullptr;
  QComboBox* cbFeedCharset_ = nullptr;  // rmonitor_charset
  QComboBox* cbMainScreen_ = nullptr;
  QComboBox* cbAddScreen_ = nullptr;
  QLineEdit* eDecoderSsid_ = nullptr;
  QLineEdit* eDecoderKey_ = nullptr;
  QLineEdit* eBoardSsid_ = nullptr;
  QLineEdit* eBoardKey_ = nullptr;
  QPushButton* sbDecoderFirmware_ = nullptr;
  QPushButton* sbBoardFirmware_ = nullptr;
  // "Дополнительно".
  QCheckBox* cbShowIdle_ = nullptr;
  QRadioButton* rbIdleClear_ = nullptr;
  QRadioButton* rbIdleText_ = nullptr;
  QRadioButton* rbIdlePicture_ = nullptr;
  QLineEdit* eIdleTimeout_ = nullptr;
  QPlainTextEdit* mIdleText_ = nullptr;
  QPushButton* sbLoadPicture_ = nullptr;
  QLabel* iIdlePicture_ = nullptr;
  QPushButton* sbIdleTest_ = nullptr;
};

}  // namespace zz
