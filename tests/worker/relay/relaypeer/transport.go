package relaypeer

// The transport a test relay speaks and the addresses it hands out, chosen
// by the test through the environment so that every relay program follows
// it:
//
//	RELAY_TRANSPORT    tcp (the default), ws, or wss
//	RELAY_TLS_CERT/KEY the wss server certificate and key (PEM files)
//	RELAY_WSS_HOST     the name GetPeers gives for a wss relay (default
//	                   localhost; 127.0.0.1 keeps the address)
//	RELAY_OFFER_FIRST  addresses, comma-separated, offered before the relay's own

import (
	"crypto/tls"
	"fmt"
	"log"
	"os"
	"strings"

	"github.com/libp2p/go-libp2p"
	"github.com/libp2p/go-libp2p/core/host"
	"github.com/libp2p/go-libp2p/p2p/transport/websocket"
	ma "github.com/multiformats/go-multiaddr"
)

func transportName() string {
	if t := os.Getenv("RELAY_TRANSPORT"); t != "" {
		return t
	}
	return "tcp"
}

// The multiaddr suffix after /tcp/<port> for the transport.
func transportSuffix() string {
	switch transportName() {
	case "ws":
		return "/ws"
	case "wss":
		return "/tls/ws"
	}
	return ""
}

func transportOptions() []libp2p.Option {
	switch transportName() {
	case "tcp":
		return nil
	case "ws":
		return []libp2p.Option{libp2p.Transport(websocket.New)}
	case "wss":
		cert, err := tls.LoadX509KeyPair(os.Getenv("RELAY_TLS_CERT"), os.Getenv("RELAY_TLS_KEY"))
		if err != nil {
			log.Fatalf("wss certificate: %v", err)
		}
		conf := &tls.Config{Certificates: []tls.Certificate{cert}}
		return []libp2p.Option{libp2p.Transport(websocket.New, websocket.WithTLSConfig(conf))}
	}
	log.Fatalf("RELAY_TRANSPORT %q: want tcp, ws or wss", transportName())
	return nil
}

// The addresses GetPeers names for a relay at addr (its own, as it listens).
func offered(addrs []string) []string {
	var out []string
	for _, a := range strings.Split(os.Getenv("RELAY_OFFER_FIRST"), ",") {
		if a = strings.TrimSpace(a); a != "" {
			out = append(out, a)
		}
	}
	for _, a := range addrs {
		if transportName() == "wss" {
			name := os.Getenv("RELAY_WSS_HOST")
			if name == "" {
				name = "localhost"
			}
			if name != "127.0.0.1" {
				a = strings.Replace(a, "/ip4/127.0.0.1/", "/dns4/"+name+"/", 1)
			}
		}
		out = append(out, a)
	}
	return out
}

// Offered is what GetPeers hands out for h.
func Offered(h host.Host) []string {
	var own []string
	for _, a := range h.Addrs() {
		if _, err := a.ValueForProtocol(ma.P_TCP); err == nil {
			own = append(own, a.String())
		}
	}
	return offered(own)
}

// OfferedAt is the same for a relay listening on the loopback port, up or not.
func OfferedAt(port int) []string {
	return offered([]string{fmt.Sprintf("/ip4/127.0.0.1/tcp/%d%s", port, transportSuffix())})
}
