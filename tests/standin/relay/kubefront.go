package main

import (
	"bufio"
	"context"
	"crypto/tls"
	"log"
	"net"
	"net/http"
	"strings"
	"sync"
	"time"

	"vxtest/worker/relay/relaypeer"
)

type clusterKey struct{}

// Requests of one cluster in streams of one protocol to its worker.
func (r *relay) transport(proto string) *http.Transport {
	return &http.Transport{
		DialContext: func(ctx context.Context, _, _ string) (net.Conn, error) {
			name, _ := ctx.Value(clusterKey{}).(string)
			s, err := r.openStream(ctx, proto, func(reg registration) bool { return contains(reg.Clusters, name) })
			if err != nil {
				return nil, err
			}
			return relaypeer.StreamConn{Stream: s}, nil
		},
		// Pooled streams belong to one cluster's worker: no reuse across requests.
		DisableKeepAlives: true,
	}
}

// One connection as a listener, for http.Server.Serve.
type oneConn struct {
	once sync.Once
	c    net.Conn
	done chan struct{}
}

func (l *oneConn) Accept() (net.Conn, error) {
	var c net.Conn
	l.once.Do(func() { c = l.c })
	if c != nil {
		return c, nil
	}
	<-l.done
	return nil, net.ErrClosed
}
func (l *oneConn) Close() error   { return nil }
func (l *oneConn) Addr() net.Addr { return l.c.LocalAddr() }

type closeNotify struct {
	net.Conn
	done chan struct{}
	once sync.Once
}

func (c *closeNotify) Close() error {
	c.once.Do(func() { close(c.done) })
	return c.Conn.Close()
}

// serveKube takes kubectl's CONNECT requests for "<cluster>.<domain>:port",
// ends TLS there and proxies the requests inside to the cluster's worker.
func (r *relay) serveKube(l net.Listener, conf *tls.Config, domain string) {
	proxy := relaypeer.KubeProxy(relaypeer.Routing{HTTP: r.transport("/libp2p-http"), SPDY: r.transport("/libp2p-spdy")}, nil)
	for {
		c, err := l.Accept()
		if err != nil {
			return
		}
		go func() {
			c.SetDeadline(time.Now().Add(30 * time.Second))
			br := bufio.NewReader(c)
			req, err := http.ReadRequest(br)
			if err != nil {
				c.Close()
				return
			}
			host, _, _ := net.SplitHostPort(req.Host)
			cluster, ok := strings.CutSuffix(host, "."+domain)
			if req.Method != http.MethodConnect || !ok || cluster == "" || strings.Contains(cluster, ".") {
				c.Write([]byte("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"))
				c.Close()
				return
			}
			if _, err := c.Write([]byte("HTTP/1.1 200 Connection established\r\n\r\n")); err != nil || br.Buffered() > 0 {
				c.Close()
				return
			}
			c.SetDeadline(time.Time{})
			t := tls.Server(c, conf)
			if err := t.Handshake(); err != nil {
				log.Printf("kube: TLS: %v", err)
				t.Close()
				return
			}
			conn := &closeNotify{Conn: t, done: make(chan struct{})}
			srv := &http.Server{
				Handler: proxy,
				BaseContext: func(net.Listener) context.Context {
					return context.WithValue(context.Background(), clusterKey{}, cluster)
				},
				ConnState: func(_ net.Conn, s http.ConnState) {
					if s == http.StateClosed || s == http.StateHijacked {
						conn.once.Do(func() { close(conn.done) })
					}
				},
			}
			srv.Serve(&oneConn{c: conn, done: conn.done})
		}()
	}
}
