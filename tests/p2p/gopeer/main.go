// gopeer is a go-libp2p peer for interop tests of the C++ host (TCP, TLS,
// yamux, identify, ping, circuit relay v2). It prints "PEER <id> <addr>"
// once listening, then runs one command per line from standard input and
// answers each with one line starting with "OK" or "ERR".
//
// Modes: "peer" (default) serves /echo/1.0.0 and /sink/1.0.0 (counts bytes); "relay" also
// runs a circuit relay v2 service without limits. Other test programs can
// reuse it as a relay peer.
package main

import (
	"bufio"
	"context"
	"crypto/rand"
	"crypto/sha256"
	"encoding/hex"
	"errors"
	"flag"
	"fmt"
	"io"
	"os"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/libp2p/go-libp2p"
	"github.com/libp2p/go-libp2p/core/crypto"
	"github.com/libp2p/go-libp2p/core/host"
	"github.com/libp2p/go-libp2p/core/network"
	"github.com/libp2p/go-libp2p/core/peer"
	"github.com/libp2p/go-libp2p/core/protocol"
	"github.com/libp2p/go-libp2p/p2p/muxer/yamux"
	"github.com/libp2p/go-libp2p/p2p/protocol/circuitv2/relay"
	"github.com/libp2p/go-libp2p/p2p/protocol/ping"
	libp2ptls "github.com/libp2p/go-libp2p/p2p/security/tls"
	"github.com/libp2p/go-libp2p/p2p/transport/tcp"
	"github.com/libp2p/go-libp2p/p2p/transport/websocket"
	ma "github.com/multiformats/go-multiaddr"
)

const (
	echoProto  = protocol.ID("/echo/1.0.0")
	sinkProto  = protocol.ID("/sink/1.0.0")
	resetProto = protocol.ID("/reset-me/1.0.0")
)

var out = bufio.NewWriter(os.Stdout)
var outMu sync.Mutex

func reply(format string, args ...any) {
	outMu.Lock()
	defer outMu.Unlock()
	fmt.Fprintf(out, format+"\n", args...)
	out.Flush()
}

func keyOf(kind string) (crypto.PrivKey, error) {
	var k crypto.PrivKey
	var err error
	switch kind {
	case "ecdsa":
		k, _, err = crypto.GenerateKeyPair(crypto.ECDSA, -1)
	case "ed25519":
		k, _, err = crypto.GenerateKeyPair(crypto.Ed25519, -1)
	case "secp256k1":
		k, _, err = crypto.GenerateKeyPair(crypto.Secp256k1, -1)
	case "rsa":
		k, _, err = crypto.GenerateKeyPair(crypto.RSA, 2048)
	default:
		err = fmt.Errorf("unknown key type %q", kind)
	}
	return k, err
}

func main() {
	keyType := flag.String("key", "ed25519", "identity key type: ecdsa, ed25519, secp256k1, rsa")
	listen := flag.String("listen", "/ip4/127.0.0.1/tcp/0", "listen address (ending in /ws: WebSockets)")
	mode := flag.String("mode", "peer", "peer or relay")
	flag.Parse()

	priv, err := keyOf(*keyType)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	opts := []libp2p.Option{
		libp2p.Identity(priv),
		libp2p.ListenAddrStrings(*listen),
		libp2p.Security(libp2ptls.ID, libp2ptls.New),
		libp2p.Muxer(yamux.ID, yamux.DefaultTransport),
		libp2p.Transport(tcp.NewTCPTransport),
		libp2p.Transport(websocket.New),
		libp2p.ResourceManager(&network.NullResourceManager{}),
	}
	h, err := libp2p.New(opts...)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(2)
	}
	if *mode == "relay" {
		if _, err := relay.New(h, relay.WithInfiniteLimits()); err != nil {
			fmt.Fprintln(os.Stderr, err)
			os.Exit(2)
		}
	}
	h.SetStreamHandler(echoProto, func(s network.Stream) {
		defer s.Close()
		if _, err := io.Copy(s, s); err != nil {
			s.Reset()
			return
		}
		s.CloseWrite()
	})
	// sink: reads everything and answers with the byte count.
	h.SetStreamHandler(sinkProto, func(s network.Stream) {
		defer s.Close()
		n, err := io.Copy(io.Discard, s)
		if err != nil {
			s.Reset()
			return
		}
		fmt.Fprintf(s, "%d \n", n)
		s.CloseWrite()
	})
	disconnected := make(chan peer.ID, 16)
	h.Network().Notify(&network.NotifyBundle{
		DisconnectedF: func(n network.Network, c network.Conn) {
			if n.Connectedness(c.RemotePeer()) != network.Connected {
				select {
				case disconnected <- c.RemotePeer():
				default:
				}
			}
		},
	})
	reply("PEER %s %s", h.ID(), h.Addrs()[0])

	in := bufio.NewScanner(os.Stdin)
	for in.Scan() {
		f := strings.Fields(in.Text())
		if len(f) == 0 {
			continue
		}
		if err := run(h, f, disconnected); err != nil {
			reply("ERR %s: %s", f[0], strings.ReplaceAll(err.Error(), "\n", " ")) // one line per answer
		}
	}
	h.Close()
}

func parsePeer(s string) (peer.ID, error) { return peer.Decode(s) }

func run(h host.Host, f []string, disconnected chan peer.ID) error {
	ctx, cancel := context.WithTimeout(context.Background(), 120*time.Second)
	defer cancel()
	arg := func(i int) string {
		if i < len(f) {
			return f[i]
		}
		return ""
	}
	switch f[0] {
	case "connect": // connect <multiaddr with /p2p/>
		ai, err := peer.AddrInfoFromString(arg(1))
		if err != nil {
			return err
		}
		if err := h.Connect(network.WithAllowLimitedConn(ctx, "test"), *ai); err != nil {
			return err
		}
		reply("OK connect")
	case "wait-conn": // wait-conn <peer>: until the peer is connected
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		for h.Network().Connectedness(p) != network.Connected {
			if ctx.Err() != nil {
				return ctx.Err()
			}
			time.Sleep(5 * time.Millisecond)
		}
		reply("OK wait-conn")
	case "echo": // echo <peer> <bytes> <streams>: we open streams to the peer and check what comes back
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		size, _ := strconv.Atoi(arg(2))
		streams, _ := strconv.Atoi(arg(3))
		if streams <= 0 {
			streams = 1
		}
		start := time.Now()
		var wg sync.WaitGroup
		errs := make(chan error, streams)
		for i := 0; i < streams; i++ {
			wg.Add(1)
			go func() {
				defer wg.Done()
				errs <- echoOnce(network.WithAllowLimitedConn(ctx, "test"), h, p, size)
			}()
		}
		wg.Wait()
		close(errs)
		for e := range errs {
			if e != nil {
				return e
			}
		}
		reply("OK echo %d %d %.3f", size, streams, time.Since(start).Seconds())
	case "sink": // sink <peer> <bytes> <streams>: send bytes on sink streams, report the rate
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		size, _ := strconv.Atoi(arg(2))
		streams, _ := strconv.Atoi(arg(3))
		if streams <= 0 {
			streams = 1
		}
		start := time.Now()
		var wg sync.WaitGroup
		errs := make(chan error, streams)
		for i := 0; i < streams; i++ {
			wg.Add(1)
			go func() {
				defer wg.Done()
				errs <- sinkOnce(ctx, h, p, size/streams)
			}()
		}
		wg.Wait()
		close(errs)
		for e := range errs {
			if e != nil {
				return e
			}
		}
		reply("OK sink %d %d %.6f", size, streams, time.Since(start).Seconds())
	case "pingpong": // pingpong <peer> <bytes> <rounds>: one echo stream, each message waits for its answer
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		size, _ := strconv.Atoi(arg(2))
		rounds, _ := strconv.Atoi(arg(3))
		if size <= 0 || rounds <= 0 {
			return fmt.Errorf("pingpong needs a size and a number of rounds")
		}
		s, err := h.NewStream(ctx, p, echoProto)
		if err != nil {
			return err
		}
		defer s.Close()
		msg, in := make([]byte, size), make([]byte, size)
		start := time.Now()
		for i := 0; i < rounds; i++ {
			if _, err := s.Write(msg); err != nil {
				return err
			}
			if _, err := io.ReadFull(s, in); err != nil {
				return err
			}
		}
		reply("OK pingpong %.1f", float64(time.Since(start).Microseconds())/float64(rounds))
	case "ping": // ping <peer>
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		r := <-ping.Ping(ctx, h, p)
		if r.Error != nil {
			return r.Error
		}
		reply("OK ping %d", r.RTT.Microseconds())
	case "identify": // identify <peer>: what identify told us about the peer
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		var protos []protocol.ID
		for ctx.Err() == nil {
			protos, _ = h.Peerstore().GetProtocols(p)
			if len(protos) > 0 {
				break
			}
			time.Sleep(20 * time.Millisecond)
		}
		pk := h.Peerstore().PubKey(p)
		if pk == nil {
			return errors.New("no public key")
		}
		id, err := peer.IDFromPublicKey(pk)
		if err != nil || id != p {
			return fmt.Errorf("public key does not match the peer ID")
		}
		agent, _ := h.Peerstore().Get(p, "AgentVersion")
		names := make([]string, len(protos))
		for i, x := range protos {
			names[i] = string(x)
		}
		sort.Strings(names)
		reply("OK identify %s %v %s", pk.Type(), agent, strings.Join(names, ","))
	case "reset": // reset <peer>: open an echo stream, write, then reset it
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		s, err := h.NewStream(network.WithAllowLimitedConn(ctx, "test"), p, echoProto)
		if err != nil {
			return err
		}
		s.Write([]byte("about to reset"))
		buf := make([]byte, 14)
		if _, err := io.ReadFull(s, buf); err != nil {
			return err
		}
		s.Reset()
		reply("OK reset")
	case "expect-reset": // expect-reset <peer>: the peer resets /reset-me/1.0.0 streams
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		s, err := h.NewStream(network.WithAllowLimitedConn(ctx, "test"), p, resetProto)
		if err != nil {
			return err
		}
		s.Write([]byte("x"))
		_, err = io.ReadAll(s)
		if !errors.Is(err, network.ErrReset) {
			return fmt.Errorf("want a stream reset, got %v", err)
		}
		reply("OK expect-reset")
	case "close": // close <peer>
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		if err := h.Network().ClosePeer(p); err != nil {
			return err
		}
		reply("OK close")
	case "wait-disconnect": // wait-disconnect: until a peer has no connection left
		select {
		case p := <-disconnected:
			reply("OK wait-disconnect %s", p)
		case <-ctx.Done():
			return ctx.Err()
		}
	case "conns": // conns <peer>: the peer's connections and whether they are relayed
		p, err := parsePeer(arg(1))
		if err != nil {
			return err
		}
		var desc []string
		for _, c := range h.Network().ConnsToPeer(p) {
			_, relayed := c.RemoteMultiaddr().ValueForProtocol(ma.P_CIRCUIT)
			desc = append(desc, fmt.Sprintf("%s:relayed=%v", c.RemoteMultiaddr(), relayed == nil))
		}
		reply("OK conns %d %s", len(desc), strings.Join(desc, " "))
	default:
		return errors.New("unknown command")
	}
	return nil
}

// echoOnce sends size random bytes on a new echo stream and checks the answer.
func echoOnce(ctx context.Context, h host.Host, p peer.ID, size int) error {
	s, err := h.NewStream(ctx, p, echoProto)
	if err != nil {
		return err
	}
	defer s.Close()
	sent := sha256.New()
	werr := make(chan error, 1)
	go func() {
		buf := make([]byte, 64*1024)
		left := size
		for left > 0 {
			n := min(left, len(buf))
			rand.Read(buf[:n])
			sent.Write(buf[:n])
			if _, err := s.Write(buf[:n]); err != nil {
				werr <- err
				return
			}
			left -= n
		}
		werr <- s.CloseWrite()
	}()
	got := sha256.New()
	n, err := io.Copy(got, s)
	if err != nil {
		return fmt.Errorf("reading echo: %w", err)
	}
	if err := <-werr; err != nil {
		return fmt.Errorf("writing echo: %w", err)
	}
	if int(n) != size || hex.EncodeToString(got.Sum(nil)) != hex.EncodeToString(sent.Sum(nil)) {
		return fmt.Errorf("echo mismatch: sent %d bytes, got %d", size, n)
	}
	return nil
}

// sinkOnce writes size zero bytes to a sink stream and waits for its answer.
func sinkOnce(ctx context.Context, h host.Host, p peer.ID, size int) error {
	s, err := h.NewStream(ctx, p, sinkProto)
	if err != nil {
		return err
	}
	defer s.Close()
	buf := make([]byte, 64*1024)
	for left := size; left > 0; {
		n := min(left, len(buf))
		if _, err := s.Write(buf[:n]); err != nil {
			return err
		}
		left -= n
	}
	if err := s.CloseWrite(); err != nil {
		return err
	}
	answer, err := io.ReadAll(s)
	if err != nil {
		return err
	}
	if !strings.HasPrefix(string(answer), strconv.Itoa(size)+" ") {
		return fmt.Errorf("sink answered %q", answer)
	}
	return nil
}
