// Test relay for the worker's Kubernetes streams: a Connect WorkerService
// (h2c) that hands out this go-libp2p peer, the peer the worker connects to,
// and local front ports that carry kubectl's traffic into streams to the
// worker:
//
//   - "http": an HTTP/1.1 reverse proxy; ordinary requests go into
//     "/libp2p-http" streams, upgrade requests into "/libp2p-spdy" streams
//     (headers given with -inject are added, as the service adds identity);
//   - "rawHttp", "rawSpdy": every TCP connection spliced into one new stream
//     of that protocol, byte for byte.
//
// It prints one JSON line with its ports and serves a control API:
// GET /state (registrations, connected workers), POST /disconnect (closes the
// connections to the workers, which makes them restart).
package main

import (
	"context"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"time"

	"connectrpc.com/connect"
	"github.com/libp2p/go-libp2p/core/crypto"
	"github.com/libp2p/go-libp2p/core/host"
	"github.com/libp2p/go-libp2p/core/network"
	"github.com/libp2p/go-libp2p/core/peer"
	"github.com/libp2p/go-libp2p/core/protocol"

	pb "vxtest/worker/relay/gen/proto/velmoracloud/v1alpha2"
	"vxtest/worker/relay/relaypeer"
)

type cluster struct {
	Name       string   `json:"name"`
	Namespaces []string `json:"namespaces"`
}

type registration struct {
	Clusters []cluster `json:"clusters"`
	KeyType  string    `json:"keyType"`
}

type relay struct {
	token string
	host  host.Host

	mu            sync.Mutex
	registrations []registration
	workers       []peer.ID
	transports    []*http.Transport
}

func (r *relay) GetPeers(ctx context.Context, req *connect.Request[pb.GetPeersRequest]) (*connect.Response[pb.GetPeersResponse], error) {
	if req.Header().Get("X-Velmora-Cloud-Session") != r.token {
		return nil, connect.NewError(connect.CodeUnauthenticated, fmt.Errorf("invalid worker token"))
	}
	addrs := relaypeer.Offered(r.host)
	return connect.NewResponse(&pb.GetPeersResponse{Hosts: []*pb.Host{{Id: r.host.ID().String(), Addresses: addrs}}}), nil
}

func (r *relay) Register(ctx context.Context, req *connect.Request[pb.RegisterRequest]) (*connect.Response[pb.RegisterResponse], error) {
	if req.Header().Get("X-Velmora-Cloud-Session") != r.token {
		return nil, connect.NewError(connect.CodeUnauthenticated, fmt.Errorf("invalid worker token"))
	}
	reg := registration{Clusters: []cluster{}}
	if pub, err := crypto.UnmarshalPublicKey(req.Msg.PublicKey); err == nil {
		reg.KeyType = pub.Type().String()
	}
	for _, c := range req.Msg.KubernetesClusters {
		cl := cluster{Name: c.Name, Namespaces: []string{}}
		for _, n := range c.Namespaces {
			cl.Namespaces = append(cl.Namespaces, n.Name)
		}
		reg.Clusters = append(reg.Clusters, cl)
	}
	r.mu.Lock()
	r.registrations = append(r.registrations, reg)
	n := len(r.registrations)
	r.mu.Unlock()
	return connect.NewResponse(&pb.RegisterResponse{WorkerId: fmt.Sprintf("worker-%d", n)}), nil
}

// The latest worker that is still connected (any connected peer when the
// connection notice has not come in yet).
func (r *relay) worker() (peer.ID, error) {
	r.mu.Lock()
	defer r.mu.Unlock()
	for i := len(r.workers) - 1; i >= 0; i-- {
		if r.host.Network().Connectedness(r.workers[i]) == network.Connected {
			return r.workers[i], nil
		}
	}
	if peers := r.host.Network().Peers(); len(peers) > 0 {
		return peers[len(peers)-1], nil
	}
	return "", fmt.Errorf("no worker connected")
}

// Opens a stream to the worker, waiting a little for a worker that is
// (re)connecting.
func (r *relay) openStream(ctx context.Context, proto string) (network.Stream, error) {
	deadline := time.Now().Add(10 * time.Second)
	for {
		w, err := r.worker()
		if err == nil {
			return r.host.NewStream(ctx, w, protocol.ID(proto))
		}
		if time.Now().After(deadline) {
			return nil, err
		}
		time.Sleep(20 * time.Millisecond)
	}
}

func (r *relay) transport(proto string) *http.Transport {
	t := &http.Transport{
		DialContext: func(ctx context.Context, _, _ string) (net.Conn, error) {
			s, err := r.openStream(ctx, proto)
			if err != nil {
				return nil, err
			}
			return relaypeer.StreamConn{Stream: s}, nil
		},
		MaxIdleConnsPerHost: 64,
		IdleConnTimeout:     30 * time.Second,
	}
	r.mu.Lock()
	r.transports = append(r.transports, t)
	r.mu.Unlock()
	return t
}

func (r *relay) frontProxy(inject http.Header) http.Handler {
	rt := relaypeer.Routing{HTTP: r.transport("/libp2p-http"), SPDY: r.transport("/libp2p-spdy")}
	return relaypeer.KubeProxy(rt, func(req *http.Request) {
		for k, vs := range inject {
			req.Header.Del(k)
			for _, v := range vs {
				req.Header.Add(k, v)
			}
		}
	})
}

func (r *relay) serveRaw(l net.Listener, proto string) {
	for {
		c, err := l.Accept()
		if err != nil {
			return
		}
		go func() {
			defer c.Close()
			s, err := r.openStream(context.Background(), proto)
			if err != nil {
				log.Printf("raw %s: %v", proto, err)
				return
			}
			defer s.Close()
			done := make(chan struct{}, 2)
			go func() { io.Copy(s, c); s.CloseWrite(); done <- struct{}{} }()
			go func() { io.Copy(c, s); c.(*net.TCPConn).CloseWrite(); done <- struct{}{} }()
			<-done
			<-done
		}()
	}
}

func (r *relay) disconnect() {
	r.mu.Lock()
	ts := r.transports
	r.mu.Unlock()
	for _, w := range r.host.Network().Peers() {
		r.host.Network().ClosePeer(w)
	}
	for _, t := range ts {
		t.CloseIdleConnections()
	}
}

type headerFlags http.Header

func (h headerFlags) String() string { return "" }
func (h headerFlags) Set(v string) error {
	k, val, ok := strings.Cut(v, ":")
	if !ok {
		return fmt.Errorf("want Name: value")
	}
	http.Header(h).Add(strings.TrimSpace(k), strings.TrimSpace(val))
	return nil
}

func main() {
	token := flag.String("token", "test-worker-token", "the worker token the service accepts")
	inject := headerFlags{}
	flag.Var(inject, "inject", "header added to every request of the http front (Name: value), repeatable")
	flag.Parse()

	key, _, err := crypto.GenerateEd25519Key(nil)
	if err != nil {
		log.Fatal(err)
	}
	h, err := relaypeer.NewHost(key, "/ip4/127.0.0.1/tcp/0")
	if err != nil {
		log.Fatal(err)
	}
	r := &relay{token: *token, host: h}
	h.Network().Notify(&network.NotifyBundle{
		ConnectedF: func(_ network.Network, c network.Conn) {
			r.mu.Lock()
			r.workers = append(r.workers, c.RemotePeer())
			r.mu.Unlock()
		},
	})

	connectPort := relaypeer.ServeWorkerService(r)

	frontL, frontPort := relaypeer.Listen()
	go http.Serve(frontL, r.frontProxy(http.Header(inject)))
	rawHTTPL, rawHTTPPort := relaypeer.Listen()
	go r.serveRaw(rawHTTPL, "/libp2p-http")
	rawSPDYL, rawSPDYPort := relaypeer.Listen()
	go r.serveRaw(rawSPDYL, "/libp2p-spdy")

	control := http.NewServeMux()
	control.HandleFunc("/state", func(w http.ResponseWriter, req *http.Request) {
		r.mu.Lock()
		regs := append([]registration{}, r.registrations...)
		r.mu.Unlock()
		connected := 0
		for _, p := range h.Network().Peers() {
			if h.Network().Connectedness(p) == network.Connected {
				connected++
			}
		}
		json.NewEncoder(w).Encode(map[string]any{"registrations": regs, "connected": connected})
	})
	control.HandleFunc("/disconnect", func(w http.ResponseWriter, req *http.Request) { r.disconnect() })
	controlL, controlPort := relaypeer.Listen()
	go http.Serve(controlL, control)

	json.NewEncoder(os.Stdout).Encode(map[string]any{"connect": connectPort, "control": controlPort,
		"http": frontPort, "rawHttp": rawHTTPPort, "rawSpdy": rawSPDYPort, "relayId": h.ID().String(),
		"relayAddrs": relaypeer.Offered(h)})
	select {}
}
