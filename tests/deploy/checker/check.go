package main

import (
	"bytes"
	"fmt"
	"net"
	"os"
	"sort"
	"strings"
	"time"

	appsv1 "k8s.io/api/apps/v1"
	corev1 "k8s.io/api/core/v1"
	policyv1 "k8s.io/api/policy/v1"
	rbacv1 "k8s.io/api/rbac/v1"
	metav1 "k8s.io/apimachinery/pkg/apis/meta/v1"
	"k8s.io/apimachinery/pkg/labels"
	"sigs.k8s.io/yaml"
)

// What the worker calls with its service account: it lists namespaces at
// start; relayed requests impersonate the signed-in user and their groups.
var neededRBAC = []string{"/namespaces:list", "/users:impersonate", "/groups:impersonate"}

// The worker's health endpoints.
const livenessPath, readinessPath = "/healthz", "/readyz"

// Credentials the worker must get from a Secret.
var secretEnv = []string{"WORKER_TOKEN", "POSTGRES_CONNECTION_STRING"}

type objects struct {
	deployments []appsv1.Deployment
	accounts    []corev1.ServiceAccount
	roles       []rbacv1.ClusterRole
	bindings    []rbacv1.ClusterRoleBinding
	budgets     []policyv1.PodDisruptionBudget
	secrets     []corev1.Secret
	services    []corev1.Service
	// The Prometheus operator's type, which has no Go type here: its shape.
	monitors []serviceMonitor
}

type serviceMonitor struct {
	metav1.TypeMeta   `json:",inline"`
	metav1.ObjectMeta `json:"metadata"`
	Spec              struct {
		Selector  metav1.LabelSelector `json:"selector"`
		Endpoints []struct {
			Port     string `json:"port"`
			Path     string `json:"path"`
			Interval string `json:"interval,omitempty"`
		} `json:"endpoints"`
	} `json:"spec"`
}

// decode reads every document strictly into its API type.
func decode(data []byte, into *objects) error {
	for i, doc := range bytes.Split(data, []byte("\n---")) {
		var tm metav1.TypeMeta
		if err := yaml.Unmarshal(doc, &tm); err != nil {
			return fmt.Errorf("document %d: %w", i, err)
		}
		if tm.Kind == "" && len(bytes.TrimSpace(stripYAMLComments(doc))) == 0 {
			continue
		}
		var target interface{}
		switch tm.APIVersion + " " + tm.Kind {
		case "apps/v1 Deployment":
			into.deployments = append(into.deployments, appsv1.Deployment{})
			target = &into.deployments[len(into.deployments)-1]
		case "v1 ServiceAccount":
			into.accounts = append(into.accounts, corev1.ServiceAccount{})
			target = &into.accounts[len(into.accounts)-1]
		case "rbac.authorization.k8s.io/v1 ClusterRole":
			into.roles = append(into.roles, rbacv1.ClusterRole{})
			target = &into.roles[len(into.roles)-1]
		case "rbac.authorization.k8s.io/v1 ClusterRoleBinding":
			into.bindings = append(into.bindings, rbacv1.ClusterRoleBinding{})
			target = &into.bindings[len(into.bindings)-1]
		case "policy/v1 PodDisruptionBudget":
			into.budgets = append(into.budgets, policyv1.PodDisruptionBudget{})
			target = &into.budgets[len(into.budgets)-1]
		case "v1 Secret":
			into.secrets = append(into.secrets, corev1.Secret{})
			target = &into.secrets[len(into.secrets)-1]
		case "v1 Service":
			into.services = append(into.services, corev1.Service{})
			target = &into.services[len(into.services)-1]
		case "monitoring.coreos.com/v1 ServiceMonitor":
			into.monitors = append(into.monitors, serviceMonitor{})
			target = &into.monitors[len(into.monitors)-1]
		default:
			return fmt.Errorf("document %d: unexpected object %q %q", i, tm.APIVersion, tm.Kind)
		}
		if err := yaml.UnmarshalStrict(doc, target); err != nil {
			return fmt.Errorf("document %d (%s): %w", i, tm.Kind, err)
		}
	}
	return nil
}

func stripYAMLComments(doc []byte) []byte {
	var out [][]byte
	for _, line := range bytes.Split(doc, []byte("\n")) {
		if t := bytes.TrimSpace(line); len(t) > 0 && t[0] != '#' && string(t) != "---" {
			out = append(out, line)
		}
	}
	return bytes.Join(out, []byte("\n"))
}

func checkFiles(manifests, secret string, workerEnv []string) ([]string, error) {
	var objs objects
	for _, f := range []string{manifests, secret} {
		data, err := os.ReadFile(f)
		if err != nil {
			return nil, err
		}
		if err := decode(data, &objs); err != nil {
			return nil, fmt.Errorf("%s: %w", f, err)
		}
	}
	return check(objs, workerEnv), nil
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

func check(o objects, workerEnv []string) []string {
	var p []string
	add := func(format string, args ...interface{}) { p = append(p, fmt.Sprintf(format, args...)) }
	if len(o.deployments) != 1 || len(o.accounts) != 1 || len(o.budgets) != 1 || len(o.roles) != len(o.bindings) ||
		len(o.roles) > 1 {
		add("want one each of Deployment, ServiceAccount, PodDisruptionBudget, and at most one ClusterRole with its ClusterRoleBinding")
		return p
	}
	d, sa := o.deployments[0], o.accounts[0]
	spec := d.Spec.Template.Spec
	ns := d.Namespace

	// Selection and spreading.
	sel, err := metav1.LabelSelectorAsSelector(d.Spec.Selector)
	if err != nil || !sel.Matches(labels.Set(d.Spec.Template.Labels)) {
		add("the Deployment's selector does not select its pods")
	}
	if d.Spec.Replicas == nil || *d.Spec.Replicas < 1 {
		add("replicas must be set")
	}
	spread := false
	for _, c := range spec.TopologySpreadConstraints {
		s, err := metav1.LabelSelectorAsSelector(c.LabelSelector)
		spread = spread || (c.TopologyKey == "kubernetes.io/hostname" && err == nil && s.Matches(labels.Set(d.Spec.Template.Labels)))
	}
	if !spread {
		add("pods are not spread across nodes (topologySpreadConstraints on kubernetes.io/hostname)")
	}
	pdbSel, err := metav1.LabelSelectorAsSelector(o.budgets[0].Spec.Selector)
	if err != nil || !pdbSel.Matches(labels.Set(d.Spec.Template.Labels)) || o.budgets[0].Namespace != ns {
		add("the PodDisruptionBudget does not cover the worker's pods")
	}

	// Pod hardening.
	if spec.ServiceAccountName != sa.Name || sa.Namespace != ns {
		add("the pods do not run as the ServiceAccount %q", sa.Name)
	}
	podNonRoot := spec.SecurityContext != nil && spec.SecurityContext.RunAsNonRoot != nil && *spec.SecurityContext.RunAsNonRoot
	if len(spec.Containers) != 1 {
		add("want one container")
		return p
	}
	c := spec.Containers[0]
	sc := c.SecurityContext
	if sc == nil {
		add("the container has no securityContext")
		sc = &corev1.SecurityContext{}
	}
	if !podNonRoot && (sc.RunAsNonRoot == nil || !*sc.RunAsNonRoot) {
		add("runAsNonRoot is not set")
	}
	if sc.ReadOnlyRootFilesystem == nil || !*sc.ReadOnlyRootFilesystem {
		add("the root file system is not read-only")
	}
	if sc.AllowPrivilegeEscalation == nil || *sc.AllowPrivilegeEscalation {
		add("privilege escalation is not turned off")
	}
	if sc.Privileged != nil && *sc.Privileged {
		add("the container is privileged")
	}
	if sc.Capabilities == nil || len(sc.Capabilities.Drop) != 1 || sc.Capabilities.Drop[0] != "ALL" ||
		len(sc.Capabilities.Add) > 0 {
		add("capabilities must drop ALL and add none")
	}
	for _, r := range []corev1.ResourceName{corev1.ResourceCPU, corev1.ResourceMemory} {
		if _, ok := c.Resources.Requests[r]; !ok {
			add("no %s request", r)
		}
		if _, ok := c.Resources.Limits[r]; !ok {
			add("no %s limit", r)
		}
	}

	// Environment: the health address, and credentials only from Secrets.
	env := map[string]corev1.EnvVar{}
	for _, e := range c.Env {
		env[e.Name] = e
		if e.ValueFrom != nil && e.ValueFrom.SecretKeyRef != nil && !contains(workerEnv, e.Name) {
			add("%s comes from a Secret but vx worker up does not read it", e.Name)
		}
	}
	for _, name := range secretEnv {
		e, ok := env[name]
		if !ok {
			if name == "WORKER_TOKEN" {
				add("WORKER_TOKEN is not set")
			}
			continue
		}
		if e.Value != "" || e.ValueFrom == nil || e.ValueFrom.SecretKeyRef == nil {
			add("%s must come from a Secret, not the manifest", name)
		}
	}
	for _, a := range append(append([]string{}, c.Command...), c.Args...) {
		for _, f := range []string{"--worker-token", "--postgres"} {
			if strings.HasPrefix(a, f) {
				add("%s is on the command line, where every process can read it", f)
			}
		}
	}
	// Every Secret key the pod reads is declared.
	declared := map[string]bool{}
	for _, s := range o.secrets {
		if s.Namespace != ns {
			continue
		}
		for k := range s.StringData {
			declared[s.Name+"/"+k] = true
		}
		for k := range s.Data {
			declared[s.Name+"/"+k] = true
		}
	}
	for _, e := range c.Env {
		if e.ValueFrom != nil && e.ValueFrom.SecretKeyRef != nil {
			ref := e.ValueFrom.SecretKeyRef
			if !declared[ref.Name+"/"+ref.Key] {
				add("%s reads key %q of Secret %q, which is not declared", e.Name, ref.Key, ref.Name)
			}
		}
	}

	healthPort := 0
	if h, ok := env["VX_WORKER_HEALTH_ADDRESS"]; !ok {
		add("VX_WORKER_HEALTH_ADDRESS is not set: nothing answers the probes")
	} else if _, port, err := net.SplitHostPort(h.Value); err != nil {
		add("VX_WORKER_HEALTH_ADDRESS %q is not host:port", h.Value)
	} else {
		fmt.Sscanf(port, "%d", &healthPort)
	}
	probe := func(what string, pr *corev1.Probe, path string) {
		if pr == nil || pr.HTTPGet == nil {
			add("no HTTP %s probe", what)
			return
		}
		if pr.HTTPGet.Path != path {
			add("the %s probe asks %q; the worker answers %q", what, pr.HTTPGet.Path, path)
		}
		port := pr.HTTPGet.Port.IntValue()
		if pr.HTTPGet.Port.StrVal != "" {
			port = 0
			for _, cp := range c.Ports {
				if cp.Name == pr.HTTPGet.Port.StrVal {
					port = int(cp.ContainerPort)
				}
			}
		}
		if port == 0 || port != healthPort {
			add("the %s probe goes to port %s, not the health address's %d", what, pr.HTTPGet.Port.String(), healthPort)
		}
	}
	if port, ok := d.Spec.Template.Annotations["prometheus.io/port"]; ok && port != fmt.Sprint(healthPort) {
		add("prometheus.io/port says %s; the metrics are on the health address's %d", port, healthPort)
	}
	if path, ok := d.Spec.Template.Annotations["prometheus.io/path"]; ok && path != "/metrics" {
		add("prometheus.io/path says %s; the worker serves /metrics", path)
	}
	probe("liveness", c.LivenessProbe, livenessPath)
	probe("readiness", c.ReadinessProbe, readinessPath)

	// The health Service and the ServiceMonitor reach the health port.
	for _, svc := range o.services {
		s := labels.SelectorFromSet(svc.Spec.Selector)
		if svc.Namespace != ns || len(svc.Spec.Selector) == 0 || !s.Matches(labels.Set(d.Spec.Template.Labels)) {
			add("the Service %q does not select the worker's pods", svc.Name)
		}
		for _, sp := range svc.Spec.Ports {
			target := sp.TargetPort.IntValue()
			for _, cp := range c.Ports {
				if sp.TargetPort.StrVal != "" && cp.Name == sp.TargetPort.StrVal {
					target = int(cp.ContainerPort)
				}
			}
			if target != healthPort {
				add("the Service %q sends port %d to %s, not the health address's %d", svc.Name, sp.Port,
					sp.TargetPort.String(), healthPort)
			}
		}
	}
	for _, m := range o.monitors {
		sel, err := metav1.LabelSelectorAsSelector(&m.Spec.Selector)
		found := false
		for _, svc := range o.services {
			found = found || (err == nil && sel.Matches(labels.Set(svc.Labels)) && svc.Namespace == m.Namespace)
		}
		if !found {
			add("the ServiceMonitor %q selects no Service of the worker", m.Name)
		}
		for _, e := range m.Spec.Endpoints {
			if e.Path != "/metrics" {
				add("the ServiceMonitor scrapes %q; the worker serves /metrics", e.Path)
			}
		}
	}

	// Stopping: the pod may take the worker's shutdown timeout and a little more.
	shutdown := 10 * time.Second
	if e, ok := env["VX_WORKER_SHUTDOWN_TIMEOUT"]; ok {
		if v, err := time.ParseDuration(e.Value); err != nil {
			add("VX_WORKER_SHUTDOWN_TIMEOUT %q is not a duration", e.Value)
		} else {
			shutdown = v
		}
	}
	grace := 30 * time.Second
	if spec.TerminationGracePeriodSeconds != nil {
		grace = time.Duration(*spec.TerminationGracePeriodSeconds) * time.Second
	}
	if grace < shutdown+3*time.Second {
		add("terminationGracePeriodSeconds %v leaves no time after the worker's shutdown timeout of %v", grace, shutdown)
	}

	// The service account's token is mounted only where the worker relays
	// this cluster, and then its RBAC is exactly what the worker calls.
	_, relaysCluster := env["KUBERNETES_CLUSTER_NAME"]
	mounted := spec.AutomountServiceAccountToken == nil || *spec.AutomountServiceAccountToken
	if len(o.roles) == 0 {
		if relaysCluster {
			add("KUBERNETES_CLUSTER_NAME is set but no ClusterRole lets the worker list namespaces and impersonate")
		}
		if mounted {
			add("the service account token is mounted although the worker relays no cluster (automountServiceAccountToken)")
		}
		return p
	}
	if !mounted {
		add("the worker has RBAC but no service account token (automountServiceAccountToken is false)")
	}
	for _, name := range []string{o.roles[0].Name, o.bindings[0].Name} {
		if !strings.HasPrefix(name, ns+"-") {
			add("the cluster-scoped name %q does not start with the namespace %q: releases in two namespaces collide", name, ns)
		}
	}

	// RBAC: exactly what the worker calls, bound to its account.
	var granted []string
	for _, r := range o.roles[0].Rules {
		if len(r.NonResourceURLs) > 0 || len(r.ResourceNames) > 0 {
			add("unexpected rule %v", r)
		}
		for _, g := range r.APIGroups {
			for _, res := range r.Resources {
				for _, v := range r.Verbs {
					granted = append(granted, g+"/"+res+":"+v)
				}
			}
		}
	}
	sort.Strings(granted)
	want := append([]string{}, neededRBAC...)
	sort.Strings(want)
	if strings.Join(granted, " ") != strings.Join(want, " ") {
		add("the ClusterRole grants %v; the worker needs exactly %v", granted, want)
	}
	b := o.bindings[0]
	if b.RoleRef.Kind != "ClusterRole" || b.RoleRef.Name != o.roles[0].Name || len(b.Subjects) != 1 ||
		b.Subjects[0].Kind != "ServiceAccount" || b.Subjects[0].Name != sa.Name || b.Subjects[0].Namespace != ns {
		add("the ClusterRoleBinding does not bind the ClusterRole to the worker's ServiceAccount only")
	}
	return p
}
