// A stand-in Kubernetes API server for tests: TLS, bearer-token or
// client-certificate authentication, discovery, namespaces with paging and
// watches, pods with `kubectl exec` over WebSocket (stdin echoed), and an
// upgrade endpoint that answers 101 and echoes bytes.
//
//	apiserver -dir DIR [-listen 127.0.0.1:0] [-tokens t1,t2] [-client-ca ca.pem]
//	          [-require-client-cert] [-namespaces a,b,c] [-forbid-list] [-plain-http] [-records=false]
//
// It writes DIR/addr (host:port), DIR/ca.crt (trust this), DIR/client.crt and
// DIR/client.key (a client certificate issued by its own CA: CN "cert-user",
// O "cert-group"), then serves until killed. Client certificates name the
// user (CN) and groups (O); with -client-ca only certificates issued by that
// CA are accepted (not its own client.crt), and -require-client-cert refuses
// bearer tokens. The server certificate is valid for 127.0.0.1, ::1,
// localhost and kubernetes.default.svc. GET /__records returns every
// request seen so far (method, path, query, authentication, impersonation
// headers) as a JSON list; DELETE /__records clears it.
package main

import (
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/base64"
	"encoding/json"
	"encoding/pem"
	"flag"
	"fmt"
	"log"
	"math/big"
	"net"
	"net/http"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"sync"
	"time"
)

type record struct {
	Method           string              `json:"method"`
	Path             string              `json:"path"`
	Query            string              `json:"query"`
	Authorization    string              `json:"authorization"`
	User             string              `json:"user"`
	Groups           []string            `json:"groups"`
	ClientCert       bool                `json:"clientCert"`
	ImpersonateUser  string              `json:"impersonateUser"`
	ImpersonateGroup []string            `json:"impersonateGroups"`
	Header           map[string][]string `json:"header"`
	Host             string              `json:"host"`
}

type server struct {
	tokens      map[string]bool
	namespaces  []string
	forbidList  bool
	requireCert bool
	keepRecords bool
	created     time.Time

	mu      sync.Mutex
	records []record
}

func main() {
	dir := flag.String("dir", "", "directory for addr, ca.crt, client.crt, client.key")
	listen := flag.String("listen", "127.0.0.1:0", "listen address")
	tokens := flag.String("tokens", "", "accepted bearer tokens, comma-separated")
	clientCA := flag.String("client-ca", "", "accept only client certificates issued by this CA (PEM file)")
	nss := flag.String("namespaces", "default,kube-node-lease,kube-public,kube-system", "namespace names")
	forbid := flag.Bool("forbid-list", false, "refuse to list namespaces (403)")
	plain := flag.Bool("plain-http", false, "serve plain HTTP instead of TLS")
	requireCert := flag.Bool("require-client-cert", false, "authenticate by client certificate only")
	keepRecords := flag.Bool("records", true, "record requests for /__records (off for load tests)")
	flag.Parse()
	if *dir == "" {
		log.Fatal("-dir is required")
	}
	s := &server{tokens: map[string]bool{}, forbidList: *forbid, requireCert: *requireCert, keepRecords: *keepRecords,
		created: time.Now().Add(-72 * time.Hour)}
	for _, t := range strings.Split(*tokens, ",") {
		if t != "" {
			s.tokens[t] = true
		}
	}
	for _, n := range strings.Split(*nss, ",") {
		if n != "" {
			s.namespaces = append(s.namespaces, n)
		}
	}

	ca, caKey := newCA("stand-in apiserver CA")
	serverCert := issue(ca, caKey, "apiserver", nil, []string{"localhost", "kubernetes.default.svc"},
		[]net.IP{net.ParseIP("127.0.0.1"), net.ParseIP("::1")}, x509.ExtKeyUsageServerAuth)
	clientCert := issue(ca, caKey, "cert-user", []string{"cert-group"}, nil, nil, x509.ExtKeyUsageClientAuth)
	must(os.WriteFile(filepath.Join(*dir, "ca.crt"), pemCert(ca.Raw), 0o644))
	must(os.WriteFile(filepath.Join(*dir, "client.crt"), pemCert(clientCert.Certificate[0]), 0o644))
	must(os.WriteFile(filepath.Join(*dir, "client.key"), pemKey(clientCert.PrivateKey.(*ecdsa.PrivateKey)), 0o600))

	pool := x509.NewCertPool()
	if *clientCA == "" {
		pool.AddCert(ca)
	} else {
		data, err := os.ReadFile(*clientCA)
		must(err)
		if !pool.AppendCertsFromPEM(data) {
			log.Fatalf("no certificate in %s", *clientCA)
		}
	}

	ln, err := net.Listen("tcp", *listen)
	must(err)
	srv := &http.Server{Handler: s, ReadHeaderTimeout: 30 * time.Second}
	if !*plain {
		srv.TLSConfig = &tls.Config{
			Certificates: []tls.Certificate{serverCert},
			ClientAuth:   tls.VerifyClientCertIfGiven,
			ClientCAs:    pool,
			NextProtos:   []string{"http/1.1"},
		}
	}
	must(os.WriteFile(filepath.Join(*dir, "addr.tmp"), []byte(ln.Addr().String()), 0o644))
	must(os.Rename(filepath.Join(*dir, "addr.tmp"), filepath.Join(*dir, "addr")))
	log.Printf("stand-in API server on %s", ln.Addr())
	if *plain {
		log.Fatal(srv.Serve(ln))
	}
	log.Fatal(srv.ServeTLS(ln, "", ""))
}

func (s *server) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if r.URL.Path == "/__records" {
		s.mu.Lock()
		defer s.mu.Unlock()
		if r.Method == http.MethodDelete {
			s.records = nil
			return
		}
		w.Header().Set("Content-Type", "application/json")
		out := s.records
		if out == nil {
			out = []record{}
		}
		json.NewEncoder(w).Encode(out)
		return
	}
	rec := record{Method: r.Method, Path: r.URL.Path, Query: r.URL.RawQuery, Authorization: r.Header.Get("Authorization"),
		ImpersonateUser: r.Header.Get("Impersonate-User"), ImpersonateGroup: r.Header.Values("Impersonate-Group"),
		Header: r.Header, Host: r.Host}
	authed := false
	if r.TLS != nil && len(r.TLS.PeerCertificates) > 0 {
		c := r.TLS.PeerCertificates[0]
		rec.ClientCert, rec.User, rec.Groups, authed = true, c.Subject.CommonName, c.Subject.Organization, true
	}
	if t, ok := strings.CutPrefix(rec.Authorization, "Bearer "); ok && s.tokens[t] && !s.requireCert {
		rec.User, rec.Groups, authed = "token-user", []string{"token-group"}, true
	}
	if s.keepRecords {
		s.mu.Lock()
		s.records = append(s.records, rec)
		s.mu.Unlock()
	}
	if r.URL.Path == "/healthz" || r.URL.Path == "/readyz" {
		w.Write([]byte("ok"))
		return
	}
	if !authed {
		status(w, 401, "Unauthorized", "Unauthorized")
		return
	}
	q := r.URL.Query()
	switch {
	case r.URL.Path == "/version":
		writeJSON(w, map[string]string{"major": "1", "minor": "32", "gitVersion": "v1.32.0", "gitCommit": "standin",
			"gitTreeState": "clean", "buildDate": "2026-01-01T00:00:00Z", "goVersion": "go1.26", "compiler": "gc",
			"platform": "linux/amd64"})
	case r.URL.Path == "/api":
		writeJSON(w, map[string]any{"kind": "APIVersions", "versions": []string{"v1"},
			"serverAddressByClientCIDRs": []any{map[string]string{"clientCIDR": "0.0.0.0/0", "serverAddress": r.Host}}})
	case r.URL.Path == "/apis":
		writeJSON(w, map[string]any{"kind": "APIGroupList", "apiVersion": "v1", "groups": []any{}})
	case r.URL.Path == "/api/v1":
		writeJSON(w, map[string]any{"kind": "APIResourceList", "groupVersion": "v1", "resources": []any{
			map[string]any{"name": "namespaces", "singularName": "namespace", "namespaced": false, "kind": "Namespace",
				"verbs": []string{"get", "list", "watch"}, "shortNames": []string{"ns"}},
			map[string]any{"name": "pods", "singularName": "pod", "namespaced": true, "kind": "Pod",
				"verbs": []string{"get", "list"}, "shortNames": []string{"po"}},
			map[string]any{"name": "pods/exec", "singularName": "", "namespaced": true, "kind": "PodExecOptions",
				"verbs": []string{"create", "get"}},
		}})
	case r.URL.Path == "/api/v1/namespaces" && (q.Get("watch") == "1" || q.Get("watch") == "true"):
		s.watch(w, r)
	case r.URL.Path == "/api/v1/namespaces":
		if s.forbidList {
			status(w, 403, "Forbidden", fmt.Sprintf("namespaces is forbidden: User %q cannot list resource \"namespaces\" in API group \"\" at the cluster scope", rec.User))
			return
		}
		s.list(w, r)
	case strings.HasPrefix(r.URL.Path, "/api/v1/namespaces/") && strings.Count(r.URL.Path, "/") == 4:
		name := strings.TrimPrefix(r.URL.Path, "/api/v1/namespaces/")
		for _, n := range s.namespaces {
			if n == name {
				writeJSON(w, s.namespace(n))
				return
			}
		}
		status(w, 404, "NotFound", fmt.Sprintf("namespaces %q not found", name))
	case strings.HasPrefix(r.URL.Path, "/api/v1/namespaces/") && strings.Count(r.URL.Path, "/") == 6 &&
		strings.Contains(r.URL.Path, "/pods/"):
		parts := strings.Split(r.URL.Path, "/")
		writeJSON(w, map[string]any{"kind": "Pod", "apiVersion": "v1",
			"metadata": map[string]any{"name": parts[6], "namespace": parts[4], "uid": "uid-pod-" + parts[6],
				"resourceVersion": "1", "creationTimestamp": s.created.UTC().Format(time.RFC3339)},
			"spec":   map[string]any{"containers": []any{map[string]any{"name": "main", "image": "stand-in"}}},
			"status": map[string]any{"phase": "Running"}})
	case strings.HasSuffix(r.URL.Path, "/exec") && isWebSocket(r):
		s.wsExec(w, r)
	case isUpgradePath(r.URL.Path):
		s.upgrade(w, r)
	default:
		status(w, 404, "NotFound", "the server could not find the requested resource")
	}
}

func isUpgradePath(p string) bool {
	return strings.HasSuffix(p, "/exec") || strings.HasSuffix(p, "/attach") || strings.HasSuffix(p, "/portforward") ||
		p == "/echo-upgrade"
}

func (s *server) namespace(n string) map[string]any {
	return map[string]any{"kind": "Namespace", "apiVersion": "v1",
		"metadata": map[string]any{"name": n, "uid": "uid-" + n, "resourceVersion": "1",
			"creationTimestamp": s.created.UTC().Format(time.RFC3339)},
		"spec": map[string]any{"finalizers": []string{"kubernetes"}}, "status": map[string]any{"phase": "Active"}}
}

func (s *server) list(w http.ResponseWriter, r *http.Request) {
	q := r.URL.Query()
	start := 0
	if c := q.Get("continue"); c != "" {
		raw, err := base64.RawURLEncoding.DecodeString(c)
		n, err2 := strconv.Atoi(string(raw))
		if err != nil || err2 != nil || n < 0 || n > len(s.namespaces) {
			status(w, 410, "Expired", "the provided continue parameter is too old")
			return
		}
		start = n
	}
	end := len(s.namespaces)
	if l, err := strconv.Atoi(q.Get("limit")); err == nil && l > 0 && start+l < end {
		end = start + l
	}
	meta := map[string]any{"resourceVersion": "1"}
	if end < len(s.namespaces) {
		meta["continue"] = base64.RawURLEncoding.EncodeToString([]byte(strconv.Itoa(end)))
		meta["remainingItemCount"] = len(s.namespaces) - end
	}
	page := s.namespaces[start:end]
	if strings.Contains(r.Header.Get("Accept"), "as=Table") {
		rows := []any{}
		for _, n := range page {
			rows = append(rows, map[string]any{"cells": []any{n, "Active", "3d"}, "object": map[string]any{
				"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1", "metadata": s.namespace(n)["metadata"]}})
		}
		writeJSON(w, map[string]any{"kind": "Table", "apiVersion": "meta.k8s.io/v1", "metadata": meta,
			"columnDefinitions": []any{
				map[string]any{"name": "Name", "type": "string", "format": "name", "description": "Name", "priority": 0},
				map[string]any{"name": "Status", "type": "string", "format": "", "description": "Phase", "priority": 0},
				map[string]any{"name": "Age", "type": "string", "format": "", "description": "Age", "priority": 0},
			}, "rows": rows})
		return
	}
	items := []any{}
	for _, n := range page {
		items = append(items, s.namespace(n))
	}
	writeJSON(w, map[string]any{"kind": "NamespaceList", "apiVersion": "v1", "metadata": meta, "items": items})
}

// A watch: every namespace as ADDED, then an event every 100 ms (a BOOKMARK
// when asked for, else the first namespace MODIFIED) until the client goes
// away, or after `events` of them when the query sets it.
func (s *server) watch(w http.ResponseWriter, r *http.Request) {
	fl, _ := w.(http.Flusher)
	w.Header().Set("Content-Type", "application/json")
	w.WriteHeader(200)
	enc := json.NewEncoder(w)
	for _, n := range s.namespaces {
		enc.Encode(map[string]any{"type": "ADDED", "object": s.namespace(n)})
	}
	fl.Flush()
	max, _ := strconv.Atoi(r.URL.Query().Get("events"))
	t := time.NewTicker(100 * time.Millisecond)
	defer t.Stop()
	for i := 1; max == 0 || i <= max; i++ {
		select {
		case <-r.Context().Done():
			return
		case <-t.C:
		}
		var ev map[string]any
		if r.URL.Query().Get("allowWatchBookmarks") == "true" || len(s.namespaces) == 0 {
			ev = map[string]any{"type": "BOOKMARK", "object": map[string]any{"kind": "Namespace",
				"apiVersion": "v1", "metadata": map[string]any{"resourceVersion": strconv.Itoa(i)}}}
		} else {
			ns := s.namespace(s.namespaces[0])
			ns["metadata"].(map[string]any)["resourceVersion"] = strconv.Itoa(i + 1)
			ev = map[string]any{"type": "MODIFIED", "object": ns}
		}
		err := enc.Encode(ev)
		if err != nil {
			return
		}
		fl.Flush()
	}
}

// Answers an upgrade request with 101 and echoes every byte back.
func (s *server) upgrade(w http.ResponseWriter, r *http.Request) {
	proto := r.Header.Get("Upgrade")
	if proto == "" || !strings.Contains(strings.ToLower(r.Header.Get("Connection")), "upgrade") {
		status(w, 400, "BadRequest", "Upgrade request required")
		return
	}
	hj, ok := w.(http.Hijacker)
	if !ok {
		status(w, 500, "InternalError", "cannot hijack")
		return
	}
	conn, buf, err := hj.Hijack()
	if err != nil {
		return
	}
	defer conn.Close()
	fmt.Fprintf(buf, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: %s\r\n\r\n", proto)
	buf.Flush()
	b := make([]byte, 32*1024)
	for {
		n, err := buf.Read(b)
		if n > 0 {
			if _, werr := conn.Write(b[:n]); werr != nil {
				return
			}
		}
		if err != nil {
			return
		}
	}
}

func status(w http.ResponseWriter, code int, reason, msg string) {
	w.Header().Set("Content-Type", "application/json")
	w.WriteHeader(code)
	json.NewEncoder(w).Encode(map[string]any{"kind": "Status", "apiVersion": "v1", "metadata": map[string]any{},
		"status": "Failure", "message": msg, "reason": reason, "code": code})
}

func writeJSON(w http.ResponseWriter, v any) {
	w.Header().Set("Content-Type", "application/json")
	json.NewEncoder(w).Encode(v)
}

func newCA(cn string) (*x509.Certificate, *ecdsa.PrivateKey) {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	must(err)
	tmpl := &x509.Certificate{SerialNumber: big.NewInt(1), Subject: pkix.Name{CommonName: cn},
		NotBefore: time.Now().Add(-time.Hour), NotAfter: time.Now().Add(24 * time.Hour), IsCA: true,
		KeyUsage: x509.KeyUsageCertSign | x509.KeyUsageDigitalSignature, BasicConstraintsValid: true}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, &key.PublicKey, key)
	must(err)
	cert, err := x509.ParseCertificate(der)
	must(err)
	return cert, key
}

func issue(ca *x509.Certificate, caKey *ecdsa.PrivateKey, cn string, orgs, dns []string, ips []net.IP,
	usage x509.ExtKeyUsage) tls.Certificate {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	must(err)
	serial, _ := rand.Int(rand.Reader, big.NewInt(1<<62))
	tmpl := &x509.Certificate{SerialNumber: serial, Subject: pkix.Name{CommonName: cn, Organization: orgs},
		NotBefore: time.Now().Add(-time.Hour), NotAfter: time.Now().Add(24 * time.Hour), DNSNames: dns,
		IPAddresses: ips, KeyUsage: x509.KeyUsageDigitalSignature, ExtKeyUsage: []x509.ExtKeyUsage{usage}}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, ca, &key.PublicKey, caKey)
	must(err)
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
}

func pemCert(der []byte) []byte {
	return pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der})
}

func pemKey(k *ecdsa.PrivateKey) []byte {
	der, err := x509.MarshalECPrivateKey(k)
	must(err)
	return pem.EncodeToMemory(&pem.Block{Type: "EC PRIVATE KEY", Bytes: der})
}

func must(err error) {
	if err != nil {
		log.Fatal(err)
	}
}
