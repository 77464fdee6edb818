// Runs one query over JDBC and prints the first column of each row:
//   java -cp lib/postgresql-42.7.14.jar Query.java <jdbc url> <sql>
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.Statement;

public class Query {
  public static void main(String[] args) throws Exception {
    try (Connection c = DriverManager.getConnection(args[0]);
         Statement s = c.createStatement();
         ResultSet r = s.executeQuery(args[1])) {
      while (r.next()) System.out.println(r.getString(1));
    }
  }
}
