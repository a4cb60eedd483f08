#pragma once
// The control panel's main window. Its operations live in one file per screen or
// concern: app.cpp (start-up, settings, footer), server_control.cpp, status_screens.cpp,
// wizard.cpp, advanced.cpp, users.cpp, firewall.cpp, address_cards.cpp, qr_window.cpp,
// lifecycle.cpp, upnp_mapping.cpp, home_folder.cpp, start_with_os.cpp and updates.cpp.
// The screens and windows themselves are classes under screens/ and windows/ that know
// nothing of App: App makes them with what they show, connects their signals to its
// operations and shows them. Message boxes all come from dialogs.cpp.
#include <QByteArray>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/tray.hpp"
#include "desktop/update_queue.hpp"
#include "desktop/update_workers.hpp"
#include "panel/app_options.hpp"
#include "panel/child_stop.hpp"
#include "panel/edit_state.hpp"

namespace panel {

class AdvancedScreen;
class FooterBar;
enum class ExternalState;
class LocationCache;
class UpnpControl;

inline constexpr const char* CURRENT_VERSION = "1.0.0";
inline constexpr const char* WINDOW_TITLE = "Celvara - Servidor de Archivos";
inline constexpr int WINDOW_WIDTH = 860;
inline constexpr int WINDOW_HEIGHT = 720;
inline constexpr const char* ICON_STOPPED = "cloud.ico";
inline constexpr const char* ICON_RUNNING = "cloud_green.ico";
inline constexpr int UPDATE_POLL_MS = 500;
// A child that ends sooner than this after its start never got going (its port is taken, say).
inline constexpr qint64 SERVER_START_GRACE_MS = 5000;

class App : public QMainWindow {
  Q_OBJECT

 public:
  explicit App(AppOptions options, QWidget* parent = nullptr);
  ~App() override;

  // Settings (app.cpp). save_config throws std::system_error when the file cannot be
  // written, so the operation that asked for the save stops there.
  void load_config();
  void save_config();
  QString get_resource_path(const QString& file_name) const;
  void clear_container();
  std::filesystem::path config_file() const;
  std::string home_shared_folder() const;

  // Server child (server_control.cpp).
  void start_server_process();
  void stop_server_process();
  void stop_server_and_show_options();
  bool server_running() const { return server_process_ != nullptr; }
  const QProcess* server_process() const { return server_process_; }  // none while stopped
  int settings_port() const;
  ChildStop last_stop() const { return last_stop_; }  // how the last stop ended the child

  // Status screens (status_screens.cpp; the screens are screens/status_screens.cpp).
  void show_server_active();
  void show_server_stopped_options();

  // Mode selection and setup wizard (wizard.cpp; the screens are under screens/).
  void show_mode_selection();
  void show_wizard(int step = 1);
  void update_wizard_user(const QString& field, const QString& value);
  void complete_wizard_and_start();
  void start_wizard_from_active_server();
  // The first user's name or password as step 1 shows it ("admin" and "" without users).
  QString wizard_user_value(const QString& field) const;
  bool has_users() const;
  // Why nobody could sign in to the server, in the owner's words; empty when someone can.
  QString sign_in_problem() const;
  // Saves after an edit; a failure is shown to the owner and gives false.
  bool save_edit();

  // Advanced panel (advanced.cpp; the screen is screens/advanced_screen.cpp).
  void show_advanced_mode();
  void exit_advanced_mode();
  void toggle_server_in_advanced();

  // Users and folders editor (users.cpp; each card is screens/user_card.cpp). Users and
  // folders are addressed by their positions in the settings' lists.
  void render_users();
  void add_user();
  void remove_user(int index);
  void toggle_user(int index);
  void update_user_field(int index, const QString& field, const QString& value);
  void add_user_folder(int index);
  void update_user_folder_perm(int index, int folder_index, bool allow_uploads);
  void remove_user_folder(int index, int folder_index);

  // Firewall rule (firewall.cpp).
  bool check_firewall_status();
  void add_firewall_rule(bool prompt_if_failed = false);
  void update_firewall_ui();
  int firewall_port() const;

  // Addresses (address_cards.cpp, qr_window.cpp).
  std::string get_local_ip() const;
  std::string get_public_ip() const;
  void render_advanced_ips();
  void copy_to_clipboard(const QString& text);
  void show_qr(const QString& url);
  void open_url(const QString& url);

  // Security log window (windows/security_log_window.cpp, opened by security_logs.cpp).
  void show_security_logs();

  // Tray and window lifecycle (lifecycle.cpp).
  void on_unmap(QEvent* event);  // every window state change; acts on minimising
  void minimize_to_tray();
  void restore_from_tray();
  void quit_from_tray();
  void on_closing();
  // The display is gone and the process is ending: stops the child and saves, touching no widget.
  void close_without_display();

  // Updates (updates.cpp; the checks, downloads and signatures are desktop/update_*).
  void poll_update_queue();
  void check_for_updates_async();
  void cleanup_temp_installers();
  void show_update_available(const std::string& remote_version, const std::string& remote_url);
  void download_and_install_update(const std::string& remote_version,
                                   const std::string& custom_url);
  void on_update_downloaded(const std::string& target_file, const std::string& remote_version);
  void on_update_download_failed();
  void execute_installer_and_exit(const std::string& target_file);

  // The home shared folder (home_folder.cpp) and starting with the OS (start_with_os.cpp).
  void setup_user_folder();
  void manage_windows_startup(bool start_windows);

  // Router port mapping (upnp_mapping.cpp, upnp_help_dialog.cpp). The router is asked off
  // the GUI thread; its answer comes back here and redraws the external card's state.
  void setup_upnp(int port);
  void remove_upnp(int port);
  void toggle_public_ip_access();
  void show_upnp_help_dialog();
  void show_upnp_state();      // the external card's state, redrawn where it is shown
  bool upnp_renewing() const;  // the lease of a mapping in place is being renewed

  // State, named as the rest of the panel and the tests read it.
  const nlohmann::ordered_json& config() const { return config_; }
  bool upnp_active() const { return upnp_active_; }
  bool upnp_checking() const { return upnp_checking_; }  // a mapping is being asked for
  const QString& current_icon() const { return current_icon_; }
  desktop::Tray* tray_icon() const { return tray_icon_.get(); }  // none unless in the tray
  bool is_closing() const { return is_closing_; }
  // The edit state that the screens' fields are bound to.
  TextVar& port_var() { return port_var_; }
  BoolVar& autostart_var() { return autostart_var_; }
  BoolVar& start_windows_var() { return start_windows_var_; }
  // Where the update workers hand their results to the GUI thread.
  desktop::UpdateQueue& update_queue() { return update_queue_; }

 signals:
  void settings_saved();  // after every save that reached the disk
  void server_stopped();  // the child is gone, whether stopped or ended by itself

 protected:
  void changeEvent(QEvent* event) override;      // on_unmap
  void closeEvent(QCloseEvent* event) override;  // on_closing

 private:
  void set_window_icon(const char* file_name);
  void on_server_output();
  void on_server_exited();
  void report_server_failure(const QString& headline, const QString& detail);
  void show_state_icon(const char* file_name);  // window and tray alike
  void handle_taken_port(int port, const QString& child_lines);
  void finish_close();
  void report_save_failure(const std::exception& error);
  bool active_screen_shown() const;
  void place_screen(QWidget* screen);  // into the container just cleared
  bool confirm_someone_can_sign_in();
  QWidget* user_card(int index, const nlohmann::ordered_json& user);  // connected to the edits
  QWidget* address_card(int index, const QString& name, const std::string& address, int port,
                        bool external, bool advanced);
  ExternalState external_state() const;  // of the external address card, from the state here
  UpnpControl& upnp_control();           // made at the first mapping or removal
  void on_upnp_outcome(bool mapped);

  // Tests draw each state of the router's answer without a router.
  friend class AppProbe;

  AppOptions options_;
  nlohmann::ordered_json config_;
  QProcess* server_process_ = nullptr;  // owned; none while stopped
  bool upnp_active_ = false;
  bool upnp_checking_ = false;
  QString current_icon_;
  TextVar port_var_;
  BoolVar autostart_var_;
  BoolVar start_windows_var_;
  desktop::UpdateQueue update_queue_;
  std::unique_ptr<desktop::Tray> tray_icon_;
  // Locations of public addresses, from the first opening of the log window on.
  std::shared_ptr<LocationCache> ip_cache_;
  bool is_closing_ = false;
  QPointer<QFrame> main_container_;  // holds the screen shown
  QPointer<FooterBar> footer_;
  QPointer<AdvancedScreen> advanced_screen_;  // while it is the screen shown
  QByteArray server_output_;                  // the child's last lines, for the owner when it fails
  QElapsedTimer server_started_;
  ChildStop last_stop_ = ChildStop::not_running;
  desktop::UpdateWorkers update_workers_;  // stopped before the rest of the window goes
  std::shared_ptr<UpnpControl> upnp_control_;
};

}  // namespace panel
