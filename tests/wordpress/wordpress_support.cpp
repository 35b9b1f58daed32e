/*
 * Runs a throwaway WordPress site for the tests and reads it back. ServerProcess forks a program
 * with its output sent to files, and kills it when it goes away. WordPress's constructor first
 * checks that the packages are there. It then starts mariadbd on a socket in a private directory
 * and plants the package tree with its own config and receiver. Once the database log reports
 * readiness, it runs an install script that prints an application password, and then starts PHP's
 * built-in server on a port read from its log. Posts reads posts back over the REST API with that
 * password; CountPostsWithStatus queries the posts table through a PHP script.
 */
#include "wordpress_support.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace xl::test {
namespace {

const fs::path kWordPressTree = "/usr/share/wordpress";
const fs::path kPhp = "/usr/bin/php";
const fs::path kMariadbd = "/usr/sbin/mariadbd";

// The last 2000 bytes of a log, for error messages: a 5000-byte file yields bytes 3000 to 4999.
std::string Tail(const fs::path& file) {
  std::string text = ReadFileBytes(file);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Throws with a hint naming the setup script when a required file or program is absent.
void Require(const fs::path& path) {
  if (!fs::exists(path)) {
    throw std::runtime_error(path.string() +
                             " is missing: install the test packages with `scripts/setup --test`");
  }
}

// The package tree, hard-linked where the file system allows it (instant, no
// space) and copied otherwise; symbolic links stay links. wp-config.php is
// the package's host-lookup file: it is unlinked, never written through.
void PlantTree(const fs::path& www) {
  // The error_code overload keeps a failed hard-link copy (across file systems, for one) from
  // throwing. Whatever was partly copied is removed, and the tree is then copied plainly.
  std::error_code ec;
  fs::copy(kWordPressTree, www,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks |
               fs::copy_options::create_hard_links,
           ec);
  if (ec) {
    fs::remove_all(www);
    fs::copy(kWordPressTree, www, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  fs::remove(www / "wp-config.php");
}

// DB_HOST is "localhost:" followed by the socket path, so PHP reaches the database through that
// socket. WP_HOME follows the request's Host header, so the site's links carry whatever port php
// -S picked.
std::string Config(const fs::path& socket, const fs::path& content) {
  return "<?php\n"
         "define('DB_NAME', 'wp');\n"
         "define('DB_USER', 'root');\n"
         "define('DB_PASSWORD', '');\n"
         "define('DB_HOST', 'localhost:" +
         socket.string() +
         "');\n"
         "define('DB_CHARSET', 'utf8mb4');\n"
         "define('DB_COLLATE', '');\n"
         "define('WP_CONTENT_DIR', '" +
         content.string() +
         "');\n"
         "define('WP_HOME', 'http://' . ($_SERVER['HTTP_HOST'] ?? '127.0.0.1'));\n"
         "define('WP_SITEURL', WP_HOME);\n"
         // Application passwords over plain http.
         "define('WP_ENVIRONMENT_TYPE', 'local');\n"
         // Nothing leaves the machine, nothing runs behind the test's back.
         "define('WP_HTTP_BLOCK_EXTERNAL', true);\n"
         "define('DISABLE_WP_CRON', true);\n"
         "define('AUTOMATIC_UPDATER_DISABLED', true);\n"
         "define('DISALLOW_FILE_MODS', true);\n"
         "foreach (array('AUTH', 'SECURE_AUTH', 'LOGGED_IN', 'NONCE') as $k) {\n"
         "  define($k . '_KEY', 'xl-test-' . $k);\n"
         "  define($k . '_SALT', 'xl-test-salt-' . $k);\n"
         "}\n"
         "$table_prefix = 'wp_';\n"
         "if (!defined('ABSPATH')) define('ABSPATH', __DIR__ . '/');\n"
         "require_once ABSPATH . 'wp-settings.php';\n";
}

// Creates the database, runs WordPress's own installer, turns on addresses
// such as /wp-json/ and prints a new application password of the admin.
std::string InstallScript(const fs::path& socket, const fs::path& www) {
  // CREATE DATABASE fails if wp already exists, which ends the script with exit code 1. On success
  // the last line is "APPPASS=" and the password, which the constructor parses.
  return "<?php\n"
         "$db = new mysqli('localhost', 'root', '', '', 0, '" +
         socket.string() +
         "');\n"
         "if (!$db->query('CREATE DATABASE wp CHARACTER SET utf8mb4')) {\n"
         "  fwrite(STDERR, $db->error); exit(1);\n"
         "}\n"
         "define('WP_INSTALLING', true);\n"
         "function wp_new_blog_notification() {}\n"  // no mail
         "require '" +
         (www / "wp-load.php").string() +
         "';\n"
         "require ABSPATH . 'wp-admin/includes/upgrade.php';\n"
         "$site = wp_install('xinglan test', 'admin', 'admin@example.invalid', false, '',\n"
         "                   'admin-password');\n"
         "update_option('permalink_structure', '/%postname%/');\n"
         "$made = WP_Application_Passwords::create_new_application_password(\n"
         "    $site['user_id'], array('name' => 'xinglan'));\n"
         "if (is_wp_error($made)) { fwrite(STDERR, $made->get_error_message()); exit(1); }\n"
         "echo \"\\nAPPPASS=\", $made[0], \"\\n\";\n";
}

// The shipped receiver with the test's key written in, as a user does.
std::string ReceiverWithKey() {
  // Only the first occurrence of the empty-key line is replaced; throws when the shipped receiver
  // no longer contains that exact line.
  std::string text =
      ReadFileBytes(fs::path(XL_SOURCE_DIR) / "tools/wordpress/xinglan-receiver.php");
  const std::string unset = "$xinglan_key = '';";
  std::size_t at = text.find(unset);
  if (at == std::string::npos) throw std::runtime_error("the receiver has no key line");
  text.replace(at, unset.size(), std::string("$xinglan_key = '") + WordPress::kReceiverKey + "';");
  return text;
}

// Basic auth with the admin's application password, and a 120 s read timeout.
std::unique_ptr<httplib::Client> RestClient(int port, const std::string& password) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_basic_auth(WordPress::kAdmin, password);
  client->set_read_timeout(120, 0);
  return client;
}

// Throws on no reply or any status other than 200, with the reply body in the message; otherwise
// parses the body as JSON.
nlohmann::json GetJson(httplib::Client& client, const std::string& path) {
  auto reply = client.Get(path);
  if (!reply) throw std::runtime_error("no reply to " + path);
  if (reply->status != 200) {
    throw std::runtime_error(path + " answered " + std::to_string(reply->status) + ": " +
                             reply->body);
  }
  return nlohmann::json::parse(reply->body);
}

// Maps term id to name from one request of at most 100 terms.
std::map<int, std::string> TermNames(httplib::Client& client, const std::string& taxonomy) {
  std::map<int, std::string> names;
  for (const auto& term :
       GetJson(client, "/wp-json/wp/v2/" + taxonomy + "?per_page=100&_fields=id,name")) {
    names[term.at("id").get<int>()] = term.at("name").get<std::string>();
  }
  return names;
}

}  // namespace

// The argv pointers point into args and stay valid through the exec. The parent's pid is taken
// before fork, so the child can tell whether its parent died before the death signal was set.
ServerProcess::ServerProcess(const std::vector<std::string>& args, const fs::path& out,
                             const fs::path& err) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // PR_SET_PDEATHSIG kills the child if the test process dies. The getppid check covers a parent
  // that was already gone before that call.
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed open exits with 127, the same code as a failed exec, so Running reports the child
    // as ended.
    if (in < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
}

// Reaps without blocking. Once reaped, pid_ becomes -1, so later calls return false and the
// destructor never signals a reused pid.
bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

// SIGTERM first, then polling for up to 30 s; after that SIGKILL and a blocking waitpid.
ServerProcess::~ServerProcess() {
  if (!Running()) return;
  ::kill(pid_, SIGTERM);
  if (!WaitFor([this] { return !Running(); }, 30s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

WordPress::WordPress() {
  Require(kWordPressTree / "wp-settings.php");
  Require(kPhp);
  Require(kMariadbd);

  // The database: no network at all, a socket in the private directory, no
  // grant tables (only this directory's owner reaches the socket), settings
  // that spare the disk since the data is thrown away.
  const fs::path data = dir_ / "db";
  const fs::path socket = dir_ / "db.sock";
  fs::create_directory(data);
  // The mode is set on the whole private directory before mariadbd starts, so the socket is never
  // reachable by others.
  fs::permissions(dir_.Path(), fs::perms::owner_all);
  std::vector<std::string> db{kMariadbd.string(),
                              "--no-defaults",
                              "--datadir=" + data.string(),
                              "--socket=" + socket.string(),
                              "--pid-file=" + (dir_ / "db.pid").string(),
                              "--log-error=" + (dir_ / "db.log").string(),
                              "--skip-networking",
                              "--skip-grant-tables",
                              "--skip-log-bin",
                              "--innodb-buffer-pool-size=32M",
                              "--innodb-log-file-size=8M",
                              "--innodb-flush-log-at-trx-commit=0",
                              "--innodb-doublewrite=0"};
  if (::geteuid() == 0) db.push_back("--user=root");  // mariadbd refuses root otherwise
  database_ = std::make_unique<ServerProcess>(db, dir_ / "db.out", dir_ / "db.err");

  const fs::path www = dir_ / "www";
  const fs::path content = dir_ / "wp-content";
  PlantTree(www);
  for (const char* sub : {"plugins", "themes", "uploads"}) fs::create_directories(content / sub);
  WriteFileBytes(www / "wp-config.php", Config(socket, content));
  WriteFileBytes(www / "xinglan-receiver.php", ReceiverWithKey());
  fs::copy_file(fs::path(XL_SOURCE_DIR) / "tools/wordpress/xinglan-receiver.php",
                www / "xinglan-receiver-as-shipped.php");

  // The wait also ends when mariadbd exits, so a crash fails fast. The Running check afterwards
  // tells that case apart from readiness.
  if (!WaitFor(
          [&] {
            return !database_->Running() ||
                   ReadFileBytes(dir_ / "db.log").find("ready for connections") !=
                       std::string::npos;
          },
          120s) ||
      !database_->Running()) {
    throw std::runtime_error("mariadbd did not start: " + Tail(dir_ / "db.log") +
                             Tail(dir_ / "db.err"));
  }

  // The installer runs only after the database reports ready, because it connects through the
  // socket at once.
  WriteFileBytes(dir_ / "install.php", InstallScript(socket, www));
  int installed = -1;
  {
    Child install({kPhp.string(), (dir_ / "install.php").string()}, dir_ / "install.out",
                  dir_ / "install.err");
    installed = install.Wait(180s);
  }
  const std::string out = ReadFileBytes(dir_ / "install.out");
  const std::size_t at = out.find("APPPASS=");
  if (installed != 0 || at == std::string::npos) {
    throw std::runtime_error("the WordPress install failed: " + out + Tail(dir_ / "install.err"));
  }
  // Adding 8 skips the "APPPASS=" prefix, and the length runs to the next newline. For
  // "APPPASS=abcd\n" found at k, this reads the 4 characters from k+8. With no newline, npos minus
  // the offset is huge, and substr stops at the end.
  appPassword_ = out.substr(at + 8, out.find('\n', at) - at - 8);

  // Port 0 lets the system choose; the real port is read back from the server's log.
  web_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{kPhp.string(), "-S", "127.0.0.1:0", "-t", www.string()},
      dir_ / "web.out", dir_ / "web.err");
  const std::string started = "Development Server (http://127.0.0.1:";
  if (!WaitFor(
          [&] {
            std::string log = ReadFileBytes(dir_ / "web.err") + ReadFileBytes(dir_ / "web.out");
            std::size_t found = log.find(started);
            // atoi stops at the first non-digit, so "...127.0.0.1:38123) started" gives 38123.
            if (found != std::string::npos) port_ = std::atoi(log.c_str() + found + started.size());
            // Stops once a port is known or the server has exited; port_ still 0 after the wait
            // means failure.
            return port_ != 0 || !web_->Running();
          },
          60s) ||
      port_ == 0) {
    throw std::runtime_error("php -S did not start: " + Tail(dir_ / "web.err"));
  }
}

// The web server stops before the database, so no request is still using the database while it
// shuts down.
WordPress::~WordPress() {
  web_.reset();
  database_.reset();
}

std::string WordPress::Base() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Term names are fetched first so that category and tag ids become names; at() throws for an id
// missing from those maps. context=edit returns the raw title and content and needs the
// authenticated client.
std::vector<WpPost> WordPress::Posts() const {
  auto client = RestClient(port_, appPassword_);
  const std::map<int, std::string> categories = TermNames(*client, "categories");
  const std::map<int, std::string> tags = TermNames(*client, "tags");
  std::vector<WpPost> posts;
  // Pages of 100 in ascending id order; a page shorter than 100 ends the loop. With exactly 100
  // posts, one more request returns an empty page.
  for (int page = 1;; ++page) {
    nlohmann::json batch =
        GetJson(*client,
                "/wp-json/wp/v2/posts?context=edit&status=publish,draft,pending,private"
                "&per_page=100&orderby=id&order=asc&_fields=id,status,title,content,categories,tags"
                "&page=" +
                    std::to_string(page));
    for (const auto& item : batch) {
      WpPost post;
      post.id = item.at("id").get<int>();
      post.title = item.at("title").at("raw").get<std::string>();
      post.content = item.at("content").at("raw").get<std::string>();
      post.status = item.at("status").get<std::string>();
      for (int id : item.at("categories").get<std::vector<int>>()) {
        post.categories.push_back(categories.at(id));
      }
      for (int id : item.at("tags").get<std::vector<int>>()) post.tags.push_back(tags.at(id));
      posts.push_back(std::move(post));
    }
    if (batch.size() < 100) break;
  }
  return posts;
}

// Posts is in ascending id order, so the last one has the highest id among the four statuses
// fetched; 0 when there are none.
int WordPress::LastPostId() const {
  std::vector<WpPost> posts = Posts();
  return posts.empty() ? 0 : posts.back().id;
}

// Bypasses REST and counts rows of the posts table with the given status. The status is passed as
// argv[1] and bound with prepare. Returns -1 if PHP fails or prints no COUNT line.
int WordPress::CountPostsWithStatus(const std::string& status) const {
  const fs::path script = dir_ / "count-posts.php";
  WriteFileBytes(script,
                 "<?php\n"
                 "require '" +
                     (dir_ / "www" / "wp-load.php").string() +
                     "';\n"
                     "global $wpdb;\n"
                     "echo 'COUNT=', $wpdb->get_var($wpdb->prepare(\n"
                     "    \"SELECT COUNT(*) FROM {$wpdb->posts} WHERE post_status = %s\", "
                     "$argv[1])), \"\\n\";\n");
  int code = -1;
  {
    Child php({kPhp.string(), script.string(), status}, dir_ / "count.out", dir_ / "count.err");
    code = php.Wait(60s);
  }
  const std::string out = ReadFileBytes(dir_ / "count.out");
  const std::size_t at = out.find("COUNT=");
  if (code != 0 || at == std::string::npos) return -1;
  // Adding 6 skips "COUNT="; atoi reads the digits that follow.
  return std::atoi(out.c_str() + at + 6);
}

}  // namespace xl::test
