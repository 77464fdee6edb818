#include "cmd/cli/app/command_tree.h"

#include "internal/build/build.h"

namespace vx::cli {
namespace {

FlagSpec Switch(std::string name, std::string usage, std::string def = "false") {
  FlagSpec f;
  f.name = std::move(name);
  f.kind = FlagKind::Switch;
  f.usage = std::move(usage);
  f.default_value = std::move(def);
  return f;
}

FlagSpec Text(std::string name, std::string usage = "", std::string def = "", std::string env = "") {
  FlagSpec f;
  f.name = std::move(name);
  f.kind = FlagKind::Text;
  f.usage = std::move(usage);
  f.default_value = std::move(def);
  f.env = std::move(env);
  return f;
}

FlagSpec List(std::string name, std::string usage = "", std::string env = "") {
  FlagSpec f;
  f.name = std::move(name);
  f.kind = FlagKind::List;
  f.usage = std::move(usage);
  f.env = std::move(env);
  return f;
}

FlagSpec Path(std::string name, std::string usage) {
  FlagSpec f = Text(std::move(name), std::move(usage));
  f.kind = FlagKind::Path;
  return f;
}

FlagSpec Int(std::string name, std::string usage, std::string def) {
  FlagSpec f = Text(std::move(name), std::move(usage), std::move(def));
  f.kind = FlagKind::Int;
  return f;
}

FlagSpec WithEnv(FlagSpec f, std::string env) {
  f.env = std::move(env);
  return f;
}

FlagSpec Required(FlagSpec f) {
  f.required = true;
  return f;
}

FlagSpec Values(FlagSpec f, std::vector<std::string> values) {
  f.values = std::move(values);
  return f;
}

FlagSpec Alias(FlagSpec f, std::string alias) {
  f.aliases.push_back(std::move(alias));
  return f;
}

CommandSpec Group(std::string path, std::string usage = "", std::vector<std::string> aliases = {}) {
  CommandSpec c;
  c.path = std::move(path);
  c.usage = std::move(usage);
  c.aliases = std::move(aliases);
  c.group = true;
  return c;
}

CommandSpec Cmd(std::string path, std::string usage = "", std::vector<FlagSpec> flags = {},
                std::vector<std::string> aliases = {}) {
  CommandSpec c;
  c.path = std::move(path);
  c.usage = std::move(usage);
  c.flags = std::move(flags);
  c.aliases = std::move(aliases);
  return c;
}

CommandSpec Described(CommandSpec c, std::string description) {
  c.description = std::move(description);
  return c;
}

CommandSpec WithExamples(CommandSpec c, std::vector<Example> examples) {
  c.examples = std::move(examples);
  return c;
}

CommandSpec Hidden(CommandSpec c) {
  c.hidden = true;
  return c;
}

CommandSpec WithArgs(CommandSpec c, std::string args_usage) {
  c.args_usage = std::move(args_usage);
  return c;
}

std::string S(std::string_view v) { return std::string(v); }

// --output on the commands that show a record.
FlagSpec Output() {
  FlagSpec f = Alias(
      Text("output", "print the result in another format: 'json' or 'yaml' for one document on standard output"), "o");
  f.values = {"json", "yaml"};
  return f;
}

// --output and --no-headers on the commands that list named things.
std::vector<FlagSpec> ListOutput(std::vector<FlagSpec> more = {}) {
  more.push_back(Alias(Text("output",
                            "print the result in another format: 'json' or 'yaml' for one document on standard "
                            "output, 'name' for one name per line"),
                       "o"));
  more.back().values = {"json", "yaml", "name"};
  more.push_back(Switch("no-headers", "print the table without its header line"));
  return more;
}

FlagSpec NoBrowser() {
  return Switch("no-browser", "print the sign-in address instead of opening a browser (for SSH sessions)");
}

void AddOss(std::vector<CommandSpec>& t) {
  t.push_back(Group("oss", "Actions for Zell providers"));
  t.push_back(
      WithArgs(Cmd("oss login", "Log in to Velmora",
                   {Switch("lazy",
                           "the lazy flag lets tolvin decide whether a new login flow should be initiated based on the "
                           "token expiry"),
                    NoBrowser()}),
               "[dashboard url]"));
  t.push_back(Cmd("oss logout", "Log out of Velmora"));
  t.push_back(Group("oss config", "Manage Velmora CLI config"));
  t.push_back(WithArgs(Cmd("oss config set", "set a config variable in ~/.velmora/config"), "<key> <value>"));

  t.push_back(Group("oss rules", "View and manage Access Rules"));
  t.push_back(Cmd("oss rules list", "List Access Rules", ListOutput()));
  t.push_back(Cmd("oss rules lookup", "Lookup Access Rules", ListOutput({Alias(List("value"), "v")})));

  t.push_back(Group("oss provider", "Explore and manage Providers from the Provider Registry"));
  t.push_back(Described(Cmd("oss provider bootstrap", "Copy a Provider into your AWS account",
                            {Required(Text("id", "publisher/name@version")),
                             Switch("force", "force copy provider assets to bootstrap bucket")}),
                        "Before you can deploy a Provider, you will need to bootstrap it. This process will copy the "
                        "files from the Provider Registry to your bootstrap bucket."));
  t.push_back(Cmd("oss provider list", "List providers", ListOutput(), {"ls"}));
  t.push_back(Group("oss provider generate", "Generate deployment templates and commands for Providers"));
  t.push_back(
      Cmd("oss provider generate cloudformation-create", "Generate an 'aws cloudformation create-stack' command",
          {Required(Text("provider-id", "publisher/name@version")),
           Required(Text("handler-id", "The ID of the Handler (for example, 'vx-handler-aws')")),
           Required(Text("bootstrap-bucket")), Text("velmora-aws-account", "The AWS account where Velmora is deployed"),
           Text("region", "The region to deploy the handler")},
          {"cfn-create"}));
  t.push_back(Cmd("oss provider generate cloudformation-update",
                  "Generate an 'aws cloudformation update-stack' command",
                  {Required(Text("handler-id", "The Handler ID and name of the CloudFormation stack")),
                   Required(Text("region", "The region to deploy the handler")),
                   Text("provider-id", "Update the provider-id for the current stack"),
                   Switch("use-previous-value", "use the previous stack values for the parameters")},
                  {"cfn-update"}));
  t.push_back(Cmd(
      "oss provider deploy", "Quickstart command to deploy a provider",
      {Alias(Text("provider", "The provider to deploy (for example, 'velmora/aws@v0.4.0')"), "p"),
       Text("handler-id",
            "The Handler ID and CloudFormation stack name to use (by convention, this is "
            "'vx-handler-[provider publisher]-[provider name]')"),
       Text("target-group-id", "Override the ID of the Target Group which will be created"),
       Text("velmora-aws-account",
            "Override the Velmora AWS Account ID (by default the current AWS account ID is used)"),
       Alias(Text("target",
                  "The target kind to use with the provider (only required if the provider grants access to "
                  "multiple kinds of targets)"),
             "t"),
       Switch("confirm-bootstrap",
              "Confirm creating a bootstrap bucket if it doesn't exist in the account and region you are deploying to"),
       List("config", "Provide config values for the provider in key=value format")}));
  t.push_back(Cmd("oss provider destroy", "Quickstart all-in-one command to destroy a provider deployment",
                  {Required(Text("handler-id", "The Handler ID to remove")),
                   Text("target-group-id", "Override the ID of the Target Group which will be deleted"),
                   Switch("delete-cloudformation-stack", "Delete the CloudFormation stack for the Handler", "true"),
                   Alias(Switch("confirm", "Confirm the deletion of resources"), "y")}));

  t.push_back(Group("oss targetgroup", "Manage Target Groups", {"tg"}));
  t.push_back(Cmd("oss targetgroup create", "Create a target group",
                  {Text("id"), Text("kind", "the target kind that the provider grants access to"),
                   Text("provider", "publisher/name@version"), Switch("ok-if-exists", "")}));
  t.push_back(Cmd("oss targetgroup link", "Link a handler to a target group",
                  {Text("target-group-id"), Text("handler-id"), Required(Text("kind")), Int("priority", "", "100")}));
  t.push_back(Cmd("oss targetgroup unlink", "Unlink a handler from a target group",
                  {Text("handler-id"), Text("target-group-id"), Required(Text("kind"))}));
  t.push_back(Cmd("oss targetgroup list", "List target groups", ListOutput(), {"ls"}));
  t.push_back(Cmd("oss targetgroup delete", "Delete a target group", {Text("id")}));
  t.push_back(Group("oss targetgroup routes", "Manage Target Groups Routes"));
  t.push_back(
      Cmd("oss targetgroup routes list", "List target group routes", ListOutput({Text("target-group-id")}), {"ls"}));

  t.push_back(Group("oss handler", "Manage handlers"));
  t.push_back(Cmd("oss handler register", "Register a handler in Velmora",
                  {Text("id"), Text("runtime", "", "aws-lambda"), Text("aws-region"), Text("aws-account")}));
  t.push_back(Described(
      Cmd("oss handler validate", "Validate a handler",
          {Required(Text("id",
                         "The ID of the handler, when deploying via CloudFormation this is the HandlerID "
                         "parameter that you configured. e.g 'aws-sso'")),
           Required(Text("aws-region")), Required(Text("runtime", "", "aws-lambda")),
           Text("cloudformation-stack-name",
                "If CloudFormation was used to deploy the provider, use this flag to check the status of the stack")}),
      "Validate a handler by invoking the handler directly"));
  t.push_back(Cmd("oss handler list", "List handlers", ListOutput(), {"ls"}));
  t.push_back(Cmd("oss handler diagnostics", "List diagnostic logs for a handler", {Text("id")}, {"diagnostic"}));
  t.push_back(Group("oss handler logs", "View log groups for a handler"));
  t.push_back(Cmd("oss handler logs watch", "Stream logs for a handler", {Text("id")}));
  t.push_back(Cmd("oss handler logs get", "Get logs for a handler",
                  {Text("id"), Text("start", "Start time", "-5m"), Text("end", "End time", "now")}));
  t.push_back(Cmd("oss handler delete", "Delete handlers", {Text("id")}));

  t.push_back(Described(Cmd("oss bootstrap", "Bootstrap your AWS account to deploy a provider"),
                        "The bootstrap command will create a cloudformation stack that deploys an S3 bucket in your "
                        "account and return the bucket name.\n"
                        "Bootstrapping is required because Cloudformation requires that resources from S3 be in the "
                        "same region as the cloudfromation stack.\n"
                        "When deploying a provider you must first copy the provider resources from the Provider "
                        "Registry to your AWS account in the region that you will be deploying the provider."));
}

}  // namespace

std::vector<CommandSpec> CommandTable(bool dev) {
  std::vector<CommandSpec> t;

  CommandSpec app;
  app.path = "";
  app.usage = S(build::ProductURL());
  app.group = true;
  app.flags = {
      Switch("verbose", "Enable debug level logging"),
      Values(Text("runtime", "The environment that the worker is running in", "local", "RUNTIME"),
             {"local", "kubernetes"}),
      Text("relay-url", "", S(build::DefaultRelayURL()), "VX_RELAY_URL"),
      Text("api-url", "", S(build::DefaultAPIURL()), "VX_API_URL"),
      Text("auth-url", "", S(build::DefaultAuthURL()), "VX_AUTH_URL"),
  };
  t.push_back(app);

  t.push_back(
      WithExamples(Group("worker", "Run a Velmora Cloud worker and list the workers of the organization"),
                   {{"Serve one Postgres database and the cluster the worker runs in",
                     "vx worker up --worker-token \"$WORKER_TOKEN\" --postgres 'shop=postgres://relay@db:5432/shop'"},
                    {"Serve a local cluster of your kubeconfig, for development",
                     "vx worker up --k8s-runtime development --k8s-dev-cluster-to-proxy-to minikube"},
                    {"The names of the organization's workers, for a script", "vx worker list -o name"}}));
  t.push_back(Cmd(
      "worker up", "Run a Velmora Cloud worker",
      {Text("worker-token", "", "", "WORKER_TOKEN"), List("cmd", "add a CLI command capability", "ALLOWED_COMMANDS"),
       Values(Text("k8s-runtime", "'development' or 'cluster'", "cluster", "KUBERNETES_RUNTIME"),
              {"development", "cluster"}),
       Text("k8s-dev-cluster-to-proxy-to", "the name of the kube context to proxy requests to, for example 'minikube'",
            "minikube"),
       Text("k8s-cluster-name", "", "", "KUBERNETES_CLUSTER_NAME"),
       List("postgres",
            "slice of key value pairs for alias and database connection string, for example "
            "'<alias>=<connection_string>'",
            "POSTGRES_CONNECTION_STRING"),
       Text("health-address",
            "serve /healthz, /readyz and /metrics over HTTP on this host:port (':port' for every interface); off "
            "when empty",
            "", "VX_WORKER_HEALTH_ADDRESS"),
       Text("shutdown-timeout",
            "on SIGTERM or SIGINT, how long running sessions may go on before they are closed (a second signal "
            "closes them at once)",
            "10s", "VX_WORKER_SHUTDOWN_TIMEOUT"),
       WithEnv(
           Int("threads",
               "threads serving streams; 0: one per CPU the worker may use (its affinity mask and cgroup CPU quota)",
               "1"),
           "VX_WORKER_THREADS"),
       WithEnv(Int("max-streams",
                   "streams one relay connection may carry at once; 0: as many as the open-file limit leaves room for",
                   "0"),
               "VX_WORKER_MAX_STREAMS")}));
  t.push_back(Cmd("worker list", "lists all velmora workers", ListOutput()));

  t.push_back(WithExamples(
      Cmd("login", "Log in to Velmora Cloud",
          {Switch("lazy",
                  "When the lazy flag is used, a login flow will only be started when the access "
                  "token is expired"),
           NoBrowser(),
           Switch("device",
                  "sign in on another device: print a code to enter at the provider's address (no browser or "
                  "callback port needed here)")}),
      {{"Sign in through the browser on this machine", "vx login"},
       {"Sign in from an SSH session or a container, entering a code on your phone or laptop", "vx login --device"},
       {"Sign in only when the stored token has expired (for scripts)", "vx login --lazy"}}));
  t.push_back(Cmd("logout", "Log out of Velmora"));
  t.push_back(Cmd("status", "Show who is signed in, the current organization and the endpoints in use", {Output()}));

  CommandSpec org = Cmd("organization", "Velmora Cloud Organization", {Output()}, {"org"});
  org.runs = "organization current";
  t.push_back(org);
  FlagSpec org_flag = Alias(Text("organization", "the organization to make current (skips the prompt)"), "org");
  org_flag.dynamic = "organizations";
  t.push_back(Cmd("organization set", "Set the current organization", {org_flag}));
  t.push_back(Cmd("organization current", "Display the current organization", {Output()}));
  t.push_back(Cmd("organization list", "List all the organizations you have access to", ListOutput(), {"ls"}));

  const std::string k8s = S(build::DefaultK8sProxyServerAddress());
  t.push_back(WithExamples(Group("kube", "Reach the organization's Kubernetes clusters with kubectl", {"kubernetes"}),
                           {{"Write the clusters into your kubeconfig, caching the certificates kubectl gets",
                             "vx kube config update --cache-credentials"},
                            {"Switch to a cluster's admin context", "vx kube ctx vx:prod:Admin"},
                            {"The clusters as YAML", "vx kube cluster list -o yaml"}}));
  t.push_back(Cmd("kube credentials", "Print a client certificate for kubectl (the kubeconfig's credential plug-in)",
                  {Switch("cache",
                          "keep the certificate in the credential store and reuse it until shortly before "
                          "it expires"),
                   Text("cluster", "the cluster the cached certificate is kept for (with --cache)"),
                   Text("role", "the role the cached certificate is kept for (with --cache)")}));
  t.push_back(Group("kube cluster", "The organization's Kubernetes clusters"));
  t.push_back(Cmd("kube cluster list", "List Kubernetes clusters", ListOutput()));
  const FlagSpec kubeconfig_flag =
      Path("kubeconfig", "the kubeconfig file to use instead of $KUBECONFIG or ~/.kube/config");
  const std::vector<FlagSpec> update_flags = {
      Text("server-address", "", k8s), kubeconfig_flag,
      Switch("cache-credentials", "let 'vx kube credentials' keep its certificates for reuse (--cache)")};
  CommandSpec ukc = Cmd("kube update-kubeconfig", "Alias for 'vx kube config update'", update_flags);
  ukc.runs = "kube config update";
  t.push_back(ukc);
  t.push_back(Group("kube config", "Manage kubeconfig files"));
  t.push_back(Cmd("kube config update", "Update ~/.kube/config with available Kubernetes clusters", update_flags));
  CommandSpec ctx =
      WithArgs(Cmd("kube ctx", "Switch the current context of your kubeconfig", {kubeconfig_flag}), "[context name]");
  ctx.args_dynamic = "contexts";
  t.push_back(ctx);

  t.push_back(Group("settings", "Show the settings of the command-line client"));
  t.push_back(
      Cmd("settings list", "List CLI Settings", {Switch("no-headers", "print the table without its header line")}));

  CommandSpec pg =
      WithExamples(Group("pg", "Reach the organization's Postgres databases", {"postgres"}),
                   {{"Open psql on a database", "vx pg shell --database shop"},
                    {"Print the connection string for another client", "vx pg credentials --database shop"},
                    {"Serve a database to any client on a local port", "vx pg proxy --database shop"}});
  pg.flags = {Text("server-host", "", S(build::DefaultPostgresHost())), Text("server-port", "", "5432")};
  t.push_back(pg);
  const FlagSpec database = Text("database", "the slug of the database to connect to (skips the prompt)");
  t.push_back(Cmd("pg credentials", "Write a client certificate and print the connection string for a database",
                  {database,
                   Alias(Values(Text("output",
                                     "print for scripts on standard output: 'uri' (a postgresql:// URI), or 'json' or "
                                     "'yaml' (host, port, database, user, the TLS files, expiresAt and the connection "
                                     "string)"),
                                {"uri", "json", "yaml"}),
                         "o"),
                   Values(Text("key-format",
                               "how key.pem is written: 'sec1' (BEGIN EC PRIVATE KEY) or 'pkcs8' (BEGIN PRIVATE "
                               "KEY, for JDBC)",
                               "sec1"),
                          {"sec1", "pkcs8"})},
                  {"creds"}));
  t.push_back(Group("pg databases", "The organization's Postgres databases"));
  t.push_back(Cmd("pg databases list", "List postgres databases", ListOutput()));
  t.push_back(Cmd("pg shell", "Start psql on a database", {database}));
  t.push_back(Described(
      Cmd("pg proxy", "Serve a database on a local port for any Postgres client, without certificates of its own",
          {database, Int("port", "the local port to listen on (0 picks a free one)", "5432"),
           Text("address",
                "the local address to listen on (another than loopback is open to others: a warning says so)",
                "127.0.0.1"),
           Text("shutdown-timeout",
                "on SIGTERM or SIGINT, how long running sessions may go on before they are closed (a second signal "
                "closes them at once)",
                "10s")}),
      "Listens on a local port and carries every Postgres connection made to it to the relay, with TLS and a "
      "client certificate that stays in memory and is renewed before it expires. Any client connects with host, "
      "port and database alone, without TLS settings: psql, pgbench, a GUI client or an ORM.\n"
      "Connecting a GUI client: start vx pg proxy --database shop and leave it running; in the client, make a "
      "PostgreSQL connection to host 127.0.0.1, the port printed at start (5432 unless --port says otherwise) and "
      "the database shop, with SSL off and no password. The saved connection keeps working while the proxy renews "
      "its certificate.\n"
      "Ctrl-C or SIGTERM stops listening and lets running sessions end (--shutdown-timeout; a second signal closes "
      "them at once)."));

  const FlagSpec suffix = Text("stack-name-suffix", "provide a suffix for the default stack name");
  t.push_back(Group("aws-idc", "Connect AWS IAM Identity Center to Velmora Cloud and request access"));
  t.push_back(
      Cmd("aws-idc register", "Deploy the trust stack and register the AWS organization with Velmora Cloud", {suffix}));
  t.push_back(Hidden(Cmd("aws-idc remove", "Delete the trust stack", {suffix})));
  t.push_back(Described(Cmd("aws-idc update-role", "Update the roles of the trust stack", {suffix}),
                        "Use this command to apply updates to your existing roles when required"));
  t.push_back(Cmd("aws-idc access", "Request access to an AWS account and permission set"));

  AddOss(t);

  t.push_back(
      Described(WithArgs(Cmd("completion", "Print a shell completion script for bash, zsh or fish"), "bash|zsh|fish"),
                "Prints a script that completes vx commands, flags and flag values in the given shell.\n"
                "bash: source <(vx completion bash)\n"
                "zsh:  source <(vx completion zsh)\n"
                "fish: vx completion fish | source"));
  // What the completion scripts call for names only the user's files know.
  t.push_back(Hidden(WithArgs(Cmd("__complete", "Print completion candidates: organizations or contexts"), "<kind>")));
  t.push_back(Cmd("version", "Print the version; with --output json also the commit, build date, compiler and platform",
                  {Output()}));

  if (dev) {
    t.push_back(Group("cert", "Client certificates of the organization's CA"));
    t.push_back(Cmd("cert issue", "Issue a client certificate for a fresh key",
                    {Path("save-cert", "file to save certificate to (will be saved in PEM format)"),
                     Path("save-key", "file to save key to (will be saved in PEM format)")}));
    t.push_back(Hidden(Group("service-account", "Service accounts of the organization")));
    t.push_back(Cmd("service-account create", "Create a service account for org",
                    {Required(Text("name", "Name of the service account"))}));
  }
  return t;
}

std::string ParentPath(const std::string& path) {
  size_t sp = path.rfind(' ');
  return sp == std::string::npos ? std::string() : path.substr(0, sp);
}

std::string CommandName(const std::string& path) {
  size_t sp = path.rfind(' ');
  return sp == std::string::npos ? path : path.substr(sp + 1);
}

}  // namespace vx::cli
