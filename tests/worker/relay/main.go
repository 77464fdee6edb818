// Test peer for the worker: a Connect server with the WorkerService (h2c
// only), a go-libp2p relay peer that the worker connects to, and a Postgres
// front end that answers a client's startup itself and then forwards the
// client's bytes over a "/libp2p-pg" stream to the worker.
//
// It prints one JSON line with its ports on start and is driven over a
// small HTTP control API (see control.go).
package main

import (
	"context"
	"encoding/json"
	"flag"
	"fmt"
	"log"
	"net/http"
	"os"
	"sync"

	"connectrpc.com/connect"
	"github.com/libp2p/go-libp2p/core/crypto"
	"github.com/libp2p/go-libp2p/core/host"
	"github.com/libp2p/go-libp2p/core/network"
	"github.com/libp2p/go-libp2p/core/peer"
	ma "github.com/multiformats/go-multiaddr"

	pb "vxtest/worker/relay/gen/proto/velmoracloud/v1alpha2"
	"vxtest/worker/relay/relaypeer"
)

type recordedRequest struct {
	Procedure   string   `json:"procedure"`
	Session     string   `json:"session"`
	WorkerToken string   `json:"workerToken,omitempty"`
	HostName    string   `json:"hostName,omitempty"`
	KeyType     string   `json:"keyType,omitempty"`
	KeyPeerID   string   `json:"keyPeerId,omitempty"`
	Clusters    []string `json:"clusters"`
	Postgres    []string `json:"postgres"`
	HasField3   bool     `json:"hasField3"`
	HasField4   bool     `json:"hasField4"`
}

type harness struct {
	token string
	// Another relay peer that GetPeers hands out in place of this one (the
	// benchmarks' relay front on our own host).
	advertiseID, advertiseAddr string

	mu        sync.Mutex
	requests  []recordedRequest
	authFail  bool
	wrongID   bool // advertise another peer ID for the relay's address
	relayKey  crypto.PrivKey
	relayPort int
	relay     host.Host
	workers   []peer.ID // connected peers, latest last
	events    []string
	hostile   string // how GetPeers is answered instead ("" for properly)
}

func (h *harness) checkSession(hdr http.Header) error {
	h.mu.Lock()
	fail := h.authFail
	h.mu.Unlock()
	got := hdr.Get("X-Velmora-Cloud-Session")
	if fail || got == "" || (h.token != "" && got != h.token) {
		return connect.NewError(connect.CodeUnauthenticated, fmt.Errorf("invalid worker token"))
	}
	return nil
}

func (h *harness) record(r recordedRequest) {
	h.mu.Lock()
	h.requests = append(h.requests, r)
	h.mu.Unlock()
}

func (h *harness) GetPeers(ctx context.Context, req *connect.Request[pb.GetPeersRequest]) (*connect.Response[pb.GetPeersResponse], error) {
	h.record(recordedRequest{Procedure: "GetPeers", Session: req.Header().Get("X-Velmora-Cloud-Session")})
	if err := h.checkSession(req.Header()); err != nil {
		return nil, err
	}
	id, _ := peer.IDFromPrivateKey(h.relayKey)
	h.mu.Lock()
	port := h.relayPort
	if h.wrongID {
		other, _, _ := crypto.GenerateEd25519Key(nil)
		id, _ = peer.IDFromPrivateKey(other)
	}
	h.mu.Unlock()
	if h.advertiseID != "" {
		return connect.NewResponse(&pb.GetPeersResponse{Hosts: []*pb.Host{{
			Id: h.advertiseID, Addresses: []string{h.advertiseAddr}}}}), nil
	}
	return connect.NewResponse(&pb.GetPeersResponse{Hosts: []*pb.Host{{
		Id:        id.String(),
		Addresses: relaypeer.OfferedAt(port),
	}}}), nil
}

func (h *harness) Register(ctx context.Context, req *connect.Request[pb.RegisterRequest]) (*connect.Response[pb.RegisterResponse], error) {
	m := req.Msg
	rec := recordedRequest{Procedure: "Register", Session: req.Header().Get("X-Velmora-Cloud-Session"),
		WorkerToken: m.WorkerToken, HostName: m.HostName, Clusters: []string{}, Postgres: []string{}}
	if pub, err := crypto.UnmarshalPublicKey(m.PublicKey); err == nil {
		rec.KeyType = pub.Type().String()
		if id, err := peer.IDFromPublicKey(pub); err == nil {
			rec.KeyPeerID = id.String()
		}
	} else {
		rec.KeyType = "invalid: " + err.Error()
	}
	for _, c := range m.KubernetesClusters {
		rec.Clusters = append(rec.Clusters, c.Name)
	}
	for _, p := range m.PostgresInstance {
		rec.Postgres = append(rec.Postgres, p.Name)
	}
	rec.HasField3 = len(m.KubernetesClusters) > 0
	rec.HasField4 = len(m.PostgresInstance) > 0
	h.record(rec)
	if err := h.checkSession(req.Header()); err != nil {
		return nil, err
	}
	return connect.NewResponse(&pb.RegisterResponse{WorkerId: fmt.Sprintf("worker-%d", len(h.requests))}), nil
}

func (h *harness) startRelay() error {
	h.mu.Lock()
	defer h.mu.Unlock()
	if h.relay != nil {
		return nil
	}
	hst, err := relaypeer.NewHost(h.relayKey, fmt.Sprintf("/ip4/127.0.0.1/tcp/%d", h.relayPort))
	if err != nil {
		return err
	}
	hst.Network().Notify(&network.NotifyBundle{
		ConnectedF: func(_ network.Network, c network.Conn) {
			h.mu.Lock()
			h.workers = append(h.workers, c.RemotePeer())
			h.events = append(h.events, "connected "+c.RemotePeer().String())
			h.mu.Unlock()
		},
		DisconnectedF: func(_ network.Network, c network.Conn) {
			h.mu.Lock()
			h.events = append(h.events, "disconnected "+c.RemotePeer().String())
			h.mu.Unlock()
		},
	})
	if h.relayPort == 0 {
		for _, a := range hst.Addrs() {
			if p, err := a.ValueForProtocol(ma.P_TCP); err == nil {
				fmt.Sscanf(p, "%d", &h.relayPort)
			}
		}
	}
	h.relay = hst
	return nil
}

func (h *harness) stopRelay() {
	h.mu.Lock()
	hst := h.relay
	h.relay = nil
	h.mu.Unlock()
	if hst != nil {
		hst.Close()
	}
}

// The worker the relay should open streams to: the latest connected peer.
func (h *harness) worker() (host.Host, peer.ID, error) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if h.relay == nil {
		return nil, "", fmt.Errorf("relay is down")
	}
	for i := len(h.workers) - 1; i >= 0; i-- {
		if h.relay.Network().Connectedness(h.workers[i]) == network.Connected {
			return h.relay, h.workers[i], nil
		}
	}
	return nil, "", fmt.Errorf("no worker connected")
}

// The connected workers, latest first.
func (h *harness) candidates() (host.Host, []peer.ID, error) {
	h.mu.Lock()
	defer h.mu.Unlock()
	if h.relay == nil {
		return nil, nil, fmt.Errorf("relay is down")
	}
	var out []peer.ID
	seen := map[peer.ID]bool{}
	for i := len(h.workers) - 1; i >= 0; i-- {
		w := h.workers[i]
		if !seen[w] && h.relay.Network().Connectedness(w) == network.Connected {
			seen[w] = true
			out = append(out, w)
		}
	}
	if len(out) == 0 {
		return nil, nil, fmt.Errorf("no worker connected")
	}
	return h.relay, out, nil
}

func main() {
	token := flag.String("token", "test-worker-token", "the worker token the service accepts (empty: any)")
	serverVersion := flag.String("pg-server-version", "15.0", "server_version announced to Postgres clients")
	advertiseID := flag.String("advertise-id", "", "peer ID that GetPeers hands out instead of this relay's")
	advertiseAddr := flag.String("advertise-addr", "", "the multiaddr of that peer")
	flag.Parse()

	key, _, err := crypto.GenerateEd25519Key(nil)
	if err != nil {
		log.Fatal(err)
	}
	h := &harness{token: *token, relayKey: key, advertiseID: *advertiseID, advertiseAddr: *advertiseAddr}
	if err := h.startRelay(); err != nil {
		log.Fatal(err)
	}

	connectPort := relaypeer.ServeWorkerServiceWrapped(h, h.hostileAnswers)

	controlL, controlPort := relaypeer.Listen()
	go http.Serve(controlL, h.controlMux())

	pgL, pgPort := relaypeer.Listen()
	go h.servePostgres(pgL, *serverVersion)

	id, _ := peer.IDFromPrivateKey(key)
	json.NewEncoder(os.Stdout).Encode(map[string]any{
		"connect": connectPort, "control": controlPort, "pg": pgPort,
		"relayPort": h.relayPort, "relayId": id.String(),
	})
	select {}
}
