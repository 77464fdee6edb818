// Package relaypeer holds what the test relays share around their go-libp2p
// peer: the peer on loopback TCP with TLS, the Connect WorkerService over
// h2c, loopback listeners, libp2p streams as connections for net/http, and
// the proxy that carries kubectl's requests to a worker.
package relaypeer

import (
	"log"
	"net"
	"net/http"
	"net/http/httputil"
	"net/url"

	"github.com/libp2p/go-libp2p"
	"github.com/libp2p/go-libp2p/core/crypto"
	"github.com/libp2p/go-libp2p/core/host"
	"github.com/libp2p/go-libp2p/core/network"
	libp2ptls "github.com/libp2p/go-libp2p/p2p/security/tls"
	"github.com/libp2p/go-libp2p/p2p/transport/tcp"

	"vxtest/worker/relay/gen/proto/velmoracloud/v1alpha2/v1alpha2connect"
)

// NewHost starts a peer with key listening on addr (such as
// "/ip4/127.0.0.1/tcp/0"): TCP, TLS, no resource limits; WebSockets on
// that port instead when the test asks for them (see transport.go).
func NewHost(key crypto.PrivKey, addr string) (host.Host, error) {
	opts := []libp2p.Option{
		libp2p.Identity(key),
		libp2p.ListenAddrStrings(addr + transportSuffix()),
		libp2p.Security(libp2ptls.ID, libp2ptls.New),
		libp2p.ResourceManager(&network.NullResourceManager{}),
	}
	if ws := transportOptions(); ws != nil {
		opts = append(opts, ws...)
	} else {
		opts = append(opts, libp2p.Transport(tcp.NewTCPTransport))
	}
	return libp2p.New(opts...)
}

// Listen opens a listener on a free loopback port and ends the program when
// it cannot.
func Listen() (net.Listener, int) {
	l, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		log.Fatal(err)
	}
	return l, l.Addr().(*net.TCPAddr).Port
}

// ServeWorkerService serves svc on a free loopback port over h2c with prior
// knowledge only (no HTTP/1.1), as the service does; the port.
func ServeWorkerService(svc v1alpha2connect.WorkerServiceHandler) int {
	return ServeWorkerServiceWrapped(svc, func(h http.Handler) http.Handler { return h })
}

// ServeWorkerServiceWrapped is ServeWorkerService with wrap around the
// service's handler (a test peer that answers some calls by hand).
func ServeWorkerServiceWrapped(svc v1alpha2connect.WorkerServiceHandler, wrap func(http.Handler) http.Handler) int {
	mux := http.NewServeMux()
	path, handler := v1alpha2connect.NewWorkerServiceHandler(svc)
	mux.Handle(path, wrap(handler))
	l, port := Listen()
	srv := &http.Server{Handler: mux, Protocols: new(http.Protocols)}
	srv.Protocols.SetUnencryptedHTTP2(true)
	go srv.Serve(l)
	return port
}

// StreamConn is a stream as a net.Conn for http.Transport.
type StreamConn struct{ network.Stream }

func (c StreamConn) LocalAddr() net.Addr  { return &net.TCPAddr{IP: net.IPv4(127, 0, 0, 1)} }
func (c StreamConn) RemoteAddr() net.Addr { return &net.TCPAddr{IP: net.IPv4(127, 0, 0, 1)} }

// Routing sends upgrade requests (exec, attach, port-forward) through SPDY
// and the others through HTTP.
type Routing struct{ HTTP, SPDY http.RoundTripper }

func (t Routing) RoundTrip(req *http.Request) (*http.Response, error) {
	if req.Header.Get("Upgrade") != "" {
		return t.SPDY.RoundTrip(req)
	}
	return t.HTTP.RoundTrip(req)
}

// KubeProxy forwards requests through rt with Host "kubernetes", passing
// responses on as they come (watches, streams); edit, when not nil, changes
// each request further.
func KubeProxy(rt Routing, edit func(*http.Request)) *httputil.ReverseProxy {
	target, _ := url.Parse("http://kubernetes")
	p := httputil.NewSingleHostReverseProxy(target)
	p.Transport = rt
	p.FlushInterval = -1
	director := p.Director
	p.Director = func(req *http.Request) {
		director(req)
		req.Host = "kubernetes"
		if edit != nil {
			edit(req)
		}
	}
	return p
}
