"""A throw-away certificate authority for the tests: it signs the client
certificates the cloud API stand-in hands out and the server certificates of
the Kubernetes and Postgres stand-ins."""
import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID


def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption())


class TestCA:
    @classmethod
    def load(cls, directory, cert_name="ca.pem", key_name="ca.key"):
        """The CA another test peer made (its certificate and key files)."""
        ca = cls.__new__(cls)
        ca.dir = directory
        with open(os.path.join(directory, key_name), "rb") as f:
            ca.key = serialization.load_pem_private_key(f.read(), None)
        ca.cert_path = os.path.join(directory, cert_name)
        with open(ca.cert_path, "rb") as f:
            ca.cert_pem = f.read()
        ca.cert = x509.load_pem_x509_certificate(ca.cert_pem)
        return ca

    def __init__(self, directory, name="vx test CA"):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        self.key = ec.generate_private_key(ec.SECP256R1())
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (x509.CertificateBuilder()
                     .subject_name(_name(name)).issuer_name(_name(name))
                     .public_key(self.key.public_key())
                     .serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(minutes=5))
                     .not_valid_after(now + datetime.timedelta(days=1))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                     .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                                  content_commitment=False, key_encipherment=False,
                                                  data_encipherment=False, key_agreement=False,
                                                  encipher_only=False, decipher_only=False), critical=True)
                     .sign(self.key, hashes.SHA256()))
        self.cert_pem = self.cert.public_bytes(serialization.Encoding.PEM)
        self.cert_path = os.path.join(directory, "ca.pem")
        with open(self.cert_path, "wb") as f:
            f.write(self.cert_pem)

    def _issue(self, public_key, subject, client, sans=()):
        now = datetime.datetime.now(datetime.timezone.utc)
        b = (x509.CertificateBuilder()
             .subject_name(subject).issuer_name(self.cert.subject)
             .public_key(public_key)
             .serial_number(x509.random_serial_number())
             .not_valid_before(now - datetime.timedelta(minutes=5))
             .not_valid_after(now + datetime.timedelta(hours=1))
             .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH if client
                                                   else ExtendedKeyUsageOID.SERVER_AUTH]), critical=False))
        if sans:
            names = []
            for s in sans:
                try:
                    names.append(x509.IPAddress(ipaddress.ip_address(s)))
                except ValueError:
                    names.append(x509.DNSName(s))
            b = b.add_extension(x509.SubjectAlternativeName(names), critical=False)
        return b.sign(self.key, hashes.SHA256()).public_bytes(serialization.Encoding.PEM)

    def sign_csr(self, csr_der, user="test-user"):
        """Signs a PKCS #10 request the way the service does: the identity
        comes from the login, not from the request."""
        csr = x509.load_der_x509_csr(csr_der)
        if not csr.is_signature_valid:
            raise ValueError("bad CSR signature")
        return self._issue(csr.public_key(), _name(user), client=True)

    def server_cert(self, name, sans):
        """Writes <name>.pem and <name>.key for a server; returns both paths."""
        key = ec.generate_private_key(ec.SECP256R1())
        cert = self._issue(key.public_key(), _name(sans[0]), client=False, sans=sans)
        cert_path = os.path.join(self.dir, name + ".pem")
        key_path = os.path.join(self.dir, name + ".key")
        with open(cert_path, "wb") as f:
            f.write(cert)
        with open(key_path, "wb") as f:
            f.write(_pem_key(key))
        os.chmod(key_path, 0o600)
        return cert_path, key_path
