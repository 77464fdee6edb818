// Relay of the local stand-in service: one go-libp2p peer with
//
//   - the Connect WorkerService (h2c): GetPeers hands out this peer, Register
//     records what the worker offers; worker tokens are checked against the
//     cloud API stand-in, and registrations are published there (workers,
//     clusters, databases), as the service does;
//   - the Postgres relay: TLS with a client certificate of the organization's
//     CA, the startup answered here, then the session carried in a
//     "/libp2p-pg" stream to the worker that registered the database;
//   - the Kubernetes relay: an HTTP CONNECT proxy for kubectl that ends TLS
//     for "<cluster>.<kube-domain>" with a client certificate of the CA, and
//     forwards requests in "/libp2p-http" streams (upgrades in "/libp2p-spdy").
//
// It prints one JSON line with its ports on start; GET /state on the control
// port shows the registrations.
package main

import (
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"flag"
	"fmt"
	"log"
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

// What one worker registered.
type registration struct {
	WorkerID  string   `json:"workerId"`
	Org       string   `json:"org"`
	PeerID    string   `json:"peerId"`
	HostName  string   `json:"hostName"`
	Clusters  []string `json:"clusters"`
	Databases []string `json:"databases"`
}

type relay struct {
	host  host.Host
	cloud *cloudAPI

	mu            sync.Mutex
	registrations []registration
	serial        int
}

func (r *relay) GetPeers(ctx context.Context, req *connect.Request[pb.GetPeersRequest]) (*connect.Response[pb.GetPeersResponse], error) {
	if _, err := r.cloud.orgOfWorkerToken(req.Header().Get("X-Velmora-Cloud-Session")); err != nil {
		return nil, err
	}
	addrs := relaypeer.Offered(r.host)
	return connect.NewResponse(&pb.GetPeersResponse{Hosts: []*pb.Host{{Id: r.host.ID().String(), Addresses: addrs}}}), nil
}

func (r *relay) Register(ctx context.Context, req *connect.Request[pb.RegisterRequest]) (*connect.Response[pb.RegisterResponse], error) {
	org, err := r.cloud.orgOfWorkerToken(req.Header().Get("X-Velmora-Cloud-Session"))
	if err != nil {
		return nil, err
	}
	pub, err := crypto.UnmarshalPublicKey(req.Msg.PublicKey)
	if err != nil {
		return nil, connect.NewError(connect.CodeInvalidArgument, fmt.Errorf("public key: %w", err))
	}
	id, err := peer.IDFromPublicKey(pub)
	if err != nil {
		return nil, connect.NewError(connect.CodeInvalidArgument, err)
	}
	reg := registration{Org: org, PeerID: id.String(), HostName: req.Msg.HostName, Clusters: []string{}, Databases: []string{}}
	namespaces := map[string][]string{}
	for _, c := range req.Msg.KubernetesClusters {
		reg.Clusters = append(reg.Clusters, c.Name)
		for _, n := range c.Namespaces {
			namespaces[c.Name] = append(namespaces[c.Name], n.Name)
		}
	}
	for _, p := range req.Msg.PostgresInstance {
		reg.Databases = append(reg.Databases, p.Name)
	}
	r.mu.Lock()
	r.serial++
	reg.WorkerID = fmt.Sprintf("wrk_%04d", r.serial)
	r.registrations = append(r.registrations, reg)
	r.mu.Unlock()
	if err := r.cloud.publish(reg, namespaces, "online"); err != nil {
		log.Printf("publishing registration: %v", err)
	}
	return connect.NewResponse(&pb.RegisterResponse{WorkerId: reg.WorkerID}), nil
}

// The latest connected worker whose registration offers the resource.
func (r *relay) workerFor(offers func(registration) bool) (peer.ID, error) {
	r.mu.Lock()
	defer r.mu.Unlock()
	for i := len(r.registrations) - 1; i >= 0; i-- {
		reg := r.registrations[i]
		if !offers(reg) {
			continue
		}
		id, err := peer.Decode(reg.PeerID)
		if err == nil && r.host.Network().Connectedness(id) == network.Connected {
			return id, nil
		}
	}
	return "", fmt.Errorf("no connected worker offers it")
}

// Opens a stream to the worker that offers the resource, waiting a little
// for a worker that is (re)connecting.
func (r *relay) openStream(ctx context.Context, proto string, offers func(registration) bool) (network.Stream, error) {
	deadline := time.Now().Add(10 * time.Second)
	for {
		w, err := r.workerFor(offers)
		if err == nil {
			return r.host.NewStream(ctx, w, protocol.ID(proto))
		}
		if time.Now().After(deadline) {
			return nil, err
		}
		time.Sleep(50 * time.Millisecond)
	}
}

// A worker that went away: its resources show as offline.
func (r *relay) disconnected(id peer.ID) {
	r.mu.Lock()
	var gone []registration
	for _, reg := range r.registrations {
		if reg.PeerID == id.String() {
			gone = append(gone, reg)
		}
	}
	r.mu.Unlock()
	for _, reg := range gone {
		// What a worker connected since still offers stays online.
		reg.Clusters = r.notOfferedElsewhere(reg.Clusters, func(o registration) []string { return o.Clusters })
		reg.Databases = r.notOfferedElsewhere(reg.Databases, func(o registration) []string { return o.Databases })
		if err := r.cloud.publish(reg, nil, "offline"); err != nil {
			log.Printf("publishing disconnect: %v", err)
		}
	}
}

func (r *relay) notOfferedElsewhere(names []string, of func(registration) []string) []string {
	out := []string{}
	for _, n := range names {
		if _, err := r.workerFor(func(o registration) bool { return contains(of(o), n) }); err != nil {
			out = append(out, n)
		}
	}
	return out
}

func contains(list []string, s string) bool {
	for _, v := range list {
		if v == s {
			return true
		}
	}
	return false
}

// TLS settings of both fronts: the server certificate, and client
// certificates issued by the organization's CA.
func frontTLS(certFile, keyFile, caFile string) *tls.Config {
	cert, err := tls.LoadX509KeyPair(certFile, keyFile)
	if err != nil {
		log.Fatal(err)
	}
	caPEM, err := os.ReadFile(caFile)
	if err != nil {
		log.Fatal(err)
	}
	pool := x509.NewCertPool()
	if !pool.AppendCertsFromPEM(caPEM) {
		log.Fatal("no CA certificate in ", caFile)
	}
	return &tls.Config{Certificates: []tls.Certificate{cert}, ClientAuth: tls.RequireAndVerifyClientCert,
		ClientCAs: pool, MinVersion: tls.VersionTLS12}
}

func main() {
	cloudURL := flag.String("cloudapi", "", "base URL of the cloud API stand-in (tokens, published registrations)")
	certFile := flag.String("cert", "", "server certificate of the Postgres and Kubernetes fronts (PEM)")
	keyFile := flag.String("key", "", "its private key (PEM)")
	caFile := flag.String("client-ca", "", "CA whose client certificates the fronts accept (PEM)")
	kubeDomain := flag.String("kube-domain", "kube.vx.test", "clusters are reached as <slug>.<kube-domain>")
	flag.Parse()
	if *cloudURL == "" || *certFile == "" || *keyFile == "" || *caFile == "" {
		log.Fatal("-cloudapi, -cert, -key and -client-ca are required")
	}
	tlsConf := frontTLS(*certFile, *keyFile, *caFile)

	key, _, err := crypto.GenerateEd25519Key(nil)
	if err != nil {
		log.Fatal(err)
	}
	h, err := relaypeer.NewHost(key, "/ip4/127.0.0.1/tcp/0")
	if err != nil {
		log.Fatal(err)
	}
	r := &relay{host: h, cloud: &cloudAPI{base: strings.TrimSuffix(*cloudURL, "/")}}
	h.Network().Notify(&network.NotifyBundle{
		DisconnectedF: func(n network.Network, c network.Conn) {
			if n.Connectedness(c.RemotePeer()) != network.Connected {
				go r.disconnected(c.RemotePeer())
			}
		},
	})

	connectPort := relaypeer.ServeWorkerService(r)

	pgL, pgPort := relaypeer.Listen()
	go r.servePostgres(pgL, tlsConf)
	kubeL, kubePort := relaypeer.Listen()
	go r.serveKube(kubeL, tlsConf, *kubeDomain)

	control := http.NewServeMux()
	control.HandleFunc("/state", func(w http.ResponseWriter, req *http.Request) {
		r.mu.Lock()
		regs := append([]registration{}, r.registrations...)
		r.mu.Unlock()
		json.NewEncoder(w).Encode(map[string]any{"registrations": regs, "connected": len(h.Network().Peers())})
	})
	controlL, controlPort := relaypeer.Listen()
	go http.Serve(controlL, control)

	json.NewEncoder(os.Stdout).Encode(map[string]any{"connect": connectPort, "pg": pgPort, "kube": kubePort,
		"control": controlPort, "relayId": h.ID().String()})
	select {}
}
