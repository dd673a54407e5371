{ A bar heated at one end, cooling through its side; two stages of the
  conductivity, a global energy account, constrained mean, an optimised
  coefficient and every time form of the plot sections. }
TITLE 'Cooling bar'
SELECT
  ngrid = 20
COORDINATES
  cartesian1
VARIABLES
  temp (threshold = 1)
  w = vector(wx, wy)
  z = complex(zr, zi)
  a = array[2]
GLOBAL VARIABLES
  energy
DEFINITIONS
#INCLUDE 'bar_properties.inc'
  kappa = staged(20, 40)
  h = 5
  alpha = kappa/(rho*cp)
INITIAL VALUES
  temp = 20
  energy = 0
EQUATIONS
  temp: div(kappa*grad(temp)) - h*(temp - 20) = rho*cp*dt(temp)
  wx: del2(wx) = 0
  zr: del2(zr) = zi
  zi: del2(zi) = -zr
  a_1: del2(a_1) = 0
  energy: dt(energy) = integral(h*(temp - 20))
THEN
  a_2: del2(a_2) = a_1
FINALLY
  wy: del2(wy) = 0
CONSTRAINTS
  integral(wx) = 0
BOUNDARIES
  REGION 1
    START(0) LINE TO (1)
TIME 0 TO 100
MONITORS
  FOR CYCLE = 5
    ELEVATION(temp) FROM (0) TO (1) LINLOG
PLOTS
  FOR TIME = 0, 10 BY 20 TO 100
    ELEVATION(temp, alpha) FROM (0) TO (1) EXPORT EXPORT ONLY(50, 10) FILE 'profile.txt'
    TABLE(temp) EXPORT ONLY(30)
  FOR T = 100
    ELEVATION(w) FROM (0) TO (1) AS 'flow'
    REPEAT i = 1 TO 2
      ELEVATION(temp) FROM (0) TO (0.5*i)
    ENDREPEAT
HISTORIES
  HISTORY(temp) AT (0.5) (1) REPORT energy
  HISTORY(energy) VS temp LOG
END
